// Feeds arbitrary bytes to the record configuration decoder: it must either
// decode or fail with its own error, never crash, hang or throw anything
// else, and the values derived from a decoded configuration keep their
// ranges.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/record/RecordConfig.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  try {
    const auto config = vorn::RecordConfig::decode(line);
    const int64_t fps = config.frameRate();
    if (fps < 1 || fps > 30) __builtin_trap();
    if (!config.maxEncoded && !(config.maxEncodedSize() == vorn::SizingLimits::encodedMax)) __builtin_trap();
    const auto pids = config.excludedPids();
    if (pids.size() > (config.excludePids ? config.excludePids->size() : 0)) __builtin_trap();
  } catch (const vorn::RecordConfigError&) {
  }
  return 0;
}

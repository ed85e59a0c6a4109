// keyName on arbitrary key codes and arbitrary bytes (ill-formed UTF-8
// included): it must never crash and must only return well-formed, non-empty
// names that the event log can write as JSON.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "vorn/core/Json.hpp"
#include "vorn/core/Keys.hpp"
#include "vorn/core/UnicodeText.hpp"

namespace {

std::optional<std::string> maybeText(FuzzedDataProvider& in, bool present) {
  std::string text = in.ConsumeRandomLengthString(64);
  if (!present) return std::nullopt;
  return text;
}

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint8_t flags = in.ConsumeIntegral<uint8_t>();
  // Mostly small codes, where the named keys are; now and then any code.
  const int64_t code = (flags & 8) != 0 ? in.ConsumeIntegral<int64_t>() : in.ConsumeIntegralInRange<int64_t>(-2, 130);
  const bool commandOrControl = (flags & 4) != 0;
  const auto characters = maybeText(in, (flags & 1) != 0);
  const auto ignoring = maybeText(in, (flags & 2) != 0);

  const auto name = vorn::keyName(code, characters, ignoring, commandOrControl);
  const auto& names = vorn::namedKeyCodes();
  if (auto named = names.find(code); named != names.end()) {
    require(name && (*name == named->second || (named->second == "space" && *name == " ")));
    return 0;
  }
  if (!name) return 0;
  require(!name->empty());
  require(vorn::validUtf8(*name) == *name);
  (void)vorn::Json(*name).dump();  // throws, and so aborts, on ill-formed UTF-8
  return 0;
}

// The repeat writer's reading of encoded H.264 on arbitrary bytes: as
// parameter sets, and as frames of a stream whose parameter sets are real
// (x264's for a 1920x1080 take) before and after repeats, so that they are
// renumbered. Nothing may crash or read out of bounds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "video/H264Repeat.hpp"

namespace {

// Sequence and picture parameter sets of a take written by the helper.
constexpr uint8_t kHeaders[] = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xac, 0xb4, 0x03, 0xc0, 0x11, 0x3f, 0x2c, 0xd4,
                                0x04, 0x04, 0x05, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x8f,
                                0x18, 0x32, 0xa0, 0, 0, 0, 1, 0x68, 0xee, 0x3c, 0xb0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    (void)vorn::H264RepeatWriter::make(data + 1, size - 1);
    return 0;
  }
  auto writer = vorn::H264RepeatWriter::make(kHeaders, sizeof kHeaders);
  if (!writer) std::abort();
  std::vector<uint8_t> out;
  writer->takeEncoded(data + 1, size - 1, out);
  if (writer->canRepeat()) writer->writeRepeat(out);
  writer->takeEncoded(data + 1, size - 1, out);
  return 0;
}

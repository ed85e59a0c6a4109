#include "vorn/core/VideoSettings.hpp"

#include <algorithm>

namespace vorn {

H264Settings h264Settings(int64_t width, int64_t height, int64_t fps, int64_t bitrate) {
  H264Settings s;
  s.width = width;
  s.height = height;
  s.averageBitRate = bitrate;
  s.expectedSourceFrameRate = fps;
  s.maxKeyFrameInterval = 2 * fps;
  return s;
}

AacSettings aacSettings(int64_t channels) {
  AacSettings s;
  s.channels = channels;
  s.bitRate = channels == 1 ? 128'000 : 160'000;
  return s;
}

namespace Bitrate {

int64_t screen(int64_t width, int64_t height, int64_t fps) {
  // Screen content is mostly still and sharp-edged: 0.08 bits per pixel per
  // frame keeps text crisp. The floor keeps small takes readable, the ceiling
  // keeps files of large or fast takes small enough to share.
  constexpr double bitsPerPixelPerFrame = 0.08;
  int64_t area = 0, pixelsPerSecond = 0;
  if (__builtin_mul_overflow(width, height, &area) ||
      __builtin_mul_overflow(area, fps, &pixelsPerSecond)) {
    // A size beyond 64 bits would be far past the ceiling anyway.
    const bool negative = ((width < 0) != (height < 0)) != (fps < 0);
    return negative ? screenFloor : screenCeiling;
  }
  const auto bits = static_cast<int64_t>(static_cast<double>(pixelsPerSecond) * bitsPerPixelPerFrame);
  return std::clamp(bits, screenFloor, screenCeiling);
}

}  // namespace Bitrate
}  // namespace vorn

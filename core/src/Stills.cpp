#include "vorn/core/Stills.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vorn/core/Rounding.hpp"

namespace vorn {

namespace {

/// Truncates a pixel count toward zero, at least 2; a value that is not a
/// number counts as 2, one beyond 64 bits as the largest count.
int64_t pixels(double v) {
  if (!(v >= 2)) return 2;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

}  // namespace

PixelSize stillCaptureSize(double frameW, double frameH, double scale, int64_t maxWidth) {
  const double target = std::min(frameW * scale, static_cast<double>(maxWidth));
  return PixelSize{pixels(target), pixels(frameH * target / std::max(frameW, 1.0))};
}

double posterTime(double durationS, double ms) {
  // One frame at 30 fps before the end: decoding exactly at the end gives no
  // picture.
  double last = durationS - 1.0 / 30.0;
  if (!(last >= 0)) last = 0;
  double wanted = ms / 1000.0;
  // A moment that is not a number shows the first frame.
  if (!(wanted > 0)) wanted = 0;
  return std::min(last, wanted);
}

PixelSize boundedSize(int64_t width, int64_t height, int64_t maxSide) {
  maxSide = std::max<int64_t>(maxSide, 1);
  if (width <= 0 || height <= 0) return {0, 0};
  if (width <= maxSide && height <= maxSide) return {width, height};
  auto shorter = [&](int64_t shortSide, int64_t longSide) {
    double v = roundHalfAway(static_cast<double>(shortSide) * static_cast<double>(maxSide) /
                             static_cast<double>(longSide));
    return std::max<int64_t>(static_cast<int64_t>(v), 1);
  };
  if (width >= height) return {maxSide, shorter(height, width)};
  return {shorter(width, height), maxSide};
}

}  // namespace vorn

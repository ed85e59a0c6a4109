#pragma once
// Pixel sizes of a take: the viewport reported to the host, the encoded size
// of the screen video, and the size at which the camera picture is written.
#include <cstdint>

namespace vorn {

struct PixelSize {
  int64_t w = 0;
  int64_t h = 0;
  bool operator==(const PixelSize&) const = default;
};

struct TakeSizing {
  PixelSize viewport;
  PixelSize encoded;
  bool operator==(const TakeSizing&) const = default;
};

namespace SizingLimits {
/// The host lays takes out at no more than this logical size.
inline constexpr PixelSize viewportMax{1920, 1200};
/// Smaller takes are grown to this, so the host never shows a postage stamp.
inline constexpr PixelSize viewportMin{320, 240};
/// Default maximum encoded size, and the ceiling of any maximum given.
inline constexpr PixelSize encodedMax{3840, 2400};
}  // namespace SizingLimits

/// Viewport and encoded size of a region of `regionW` x `regionH` points on a
/// display of `scale` pixels per point. The encoded size is up to twice the
/// viewport, as far as the source has the pixels and `maxEncoded` allows, never
/// below the viewport on its leading side, always even.
TakeSizing takeSizing(double regionW, double regionH, double scale, PixelSize maxEncoded);

/// Camera picture size: the native size scaled down to fit 1280 x 720 (never
/// up), even, at least 2 x 2.
PixelSize cameraSize(int64_t nativeW, int64_t nativeH);

}  // namespace vorn

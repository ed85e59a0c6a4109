#include "vorn/core/Sizing.hpp"

#include <algorithm>

#include "vorn/core/Rounding.hpp"

namespace vorn {

namespace {

double d(int64_t v) { return static_cast<double>(v); }
int64_t i(double v) { return static_cast<int64_t>(v); }

/// Fit factor that brings a region of W x H points within the viewport bounds.
double fitFactor(double W, double H) {
  const double maxW = d(SizingLimits::viewportMax.w), maxH = d(SizingLimits::viewportMax.h);
  const double minW = d(SizingLimits::viewportMin.w), minH = d(SizingLimits::viewportMin.h);
  const double a = maxW / W, b = maxH / H;
  const double grow = std::min(b, std::min(a, std::max(minW / W, minH / H)));
  auto tooSmall = [&](double r) { return r * W < minW || r * H < minH; };
  if (a < 1) {
    const double r = std::min(b, a);
    return tooSmall(r) ? grow : r;
  }
  if (b < 1) return tooSmall(b) ? grow : b;
  if (W < minW || H < minH) return grow;
  return 1;
}

}  // namespace

TakeSizing takeSizing(double regionW, double regionH, double scale, PixelSize maxEncoded) {
  // Written so that a region or scale that is not a number counts as 1 too.
  const double W = regionW > 1 ? regionW : 1.0, H = regionH > 1 ? regionH : 1.0;
  const double r = fitFactor(W, H);

  // Each side is clamped on its own: an extreme region keeps its bounds, not
  // its aspect ratio.
  const int64_t vw = std::clamp(i(roundHalfAway(W * r)), SizingLimits::viewportMin.w,
                                SizingLimits::viewportMax.w);
  const int64_t vh = std::clamp(i(roundHalfAway(r * H)), SizingLimits::viewportMin.h,
                                SizingLimits::viewportMax.h);

  const double mw = d(std::min(maxEncoded.w, SizingLimits::encodedMax.w));
  const double mh = d(std::min(maxEncoded.h, SizingLimits::encodedMax.h));

  const double s = scale > 1 ? scale : 1.0;
  const double density = s * W / d(vw);
  const double roomX = mw / d(vw), roomY = mh / d(vh);
  // At most twice the viewport, no denser than the source, within the maximum,
  // and never below the viewport itself.
  double g;
  if (density > 2) {
    if (roomX < 2) g = std::max(1.0, std::min(roomY, roomX));
    else if (roomY < 2) g = std::max(1.0, roomY);
    else g = 2;
  } else {
    g = std::max(1.0, std::min(roomY, std::min(roomX, density)));
  }
  const int64_t ew0 = std::max<int64_t>(evenFloor(g * d(vw)), 2);
  const int64_t eh0 = std::max<int64_t>(evenFloor(g * d(vh)), 2);

  // The longer side leads; the other follows the viewport's aspect ratio,
  // even, within the maximum.
  PixelSize encoded;
  if (vw < vh) {
    encoded.h = eh0;
    const int64_t limit = evenFloor(mw);
    const int64_t follow = std::max<int64_t>(2 * i(roundHalfAway(d(vw) * d(eh0) / d(vh) * 0.5)), 2);
    encoded.w = limit < 2 ? 2 : std::min(limit, follow);
  } else {
    encoded.w = ew0;
    const int64_t limit = evenFloor(mh);
    const int64_t follow = std::max<int64_t>(2 * i(roundHalfAway(d(vh) * d(ew0) / d(vw) * 0.5)), 2);
    encoded.h = limit < 2 ? 2 : std::min(limit, follow);
  }
  return TakeSizing{PixelSize{vw, vh}, encoded};
}

PixelSize cameraSize(int64_t nativeW, int64_t nativeH) {
  // The camera is written beside the screen at no more than 720p: enough for a
  // face in a corner, and cheap to encode alongside the screen.
  const double w1 = nativeW >= 2 ? d(nativeW) : 1.0;
  const double h1 = nativeH >= 2 ? d(nativeH) : 1.0;
  const double f = std::min(720.0 / h1, std::min(1280.0 / w1, 1.0));
  return PixelSize{std::max<int64_t>(evenFloor(d(nativeW) * f), 2),
                   std::max<int64_t>(evenFloor(f * d(nativeH)), 2)};
}

}  // namespace vorn

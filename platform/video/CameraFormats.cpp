/*
 * Picks one camera offer by a sortable key and reduces a size range to the few sizes worth
 * offering. chooseCameraFormat ranks every offer through distance and layoutRank, and keeps the
 * first of equal keys.
 */
#include "video/CameraFormats.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace vorn {
namespace {

// Lower is cheaper. Motion JPEG ranks 7, so it loses to any raw layout of the same size, and 6
// catches any layout not listed.
int layoutRank(const CameraFormatOffer& o) {
  if (o.encoding == CameraEncoding::mjpeg) return 7;
  switch (o.layout) {
    case SourceLayout::nv12: return 0;
    case SourceLayout::yuyv: return 1;
    case SourceLayout::uyvy: return 2;
    case SourceLayout::i420: return 3;
    case SourceLayout::bgrx: return 4;
    case SourceLayout::rgbx: return 5;
  }
  return 6;
}

// The absolute log of the area ratio, so 640 × 360 (a quarter) and 2560 × 1440 (four times) both
// give ln 4 ≈ 1.39.
double distance(const CameraFormatOffer& o) {
  const double area = static_cast<double>(o.width) * o.height;
  return std::fabs(std::log(area / (static_cast<double>(kPreferredCameraWidth) * kPreferredCameraHeight)));
}

}  // namespace

std::optional<CameraFormatOffer> chooseCameraFormat(const std::vector<CameraFormatOffer>& offers) {
  std::optional<CameraFormatOffer> best;
  // Smaller is better: not the preferred size, distance, smaller area, layout.
  auto key = [](const CameraFormatOffer& o) {
    const bool preferred = o.width == kPreferredCameraWidth && o.height == kPreferredCameraHeight;
    // The negated area makes the larger of two equally distant sizes win.
    return std::make_tuple(!preferred, distance(o), -static_cast<long long>(o.width) * o.height, layoutRank(o));
  };
  for (const auto& o : offers) {
    if (o.width < 1 || o.height < 1) continue;
    if (!best || key(o) < key(*best)) best = o;
  }
  return best;
}

std::vector<std::pair<int, int>> sizesOfRange(int minW, int minH, int maxW, int maxH, int stepW, int stepH) {
  std::vector<std::pair<int, int>> out;
  if (minW > maxW || minH > maxH) return out;
  stepW = std::max(stepW, 1);
  stepH = std::max(stepH, 1);
  const bool holds = kPreferredCameraWidth >= minW && kPreferredCameraWidth <= maxW &&
                     kPreferredCameraHeight >= minH && kPreferredCameraHeight <= maxH &&
                     (kPreferredCameraWidth - minW) % stepW == 0 && (kPreferredCameraHeight - minH) % stepH == 0;
  if (holds) out.emplace_back(kPreferredCameraWidth, kPreferredCameraHeight);
  out.emplace_back(maxW, maxH);
  // A fixed size, where min equals max, is listed only once.
  if (minW != maxW || minH != maxH) out.emplace_back(minW, minH);
  return out;
}

}  // namespace vorn

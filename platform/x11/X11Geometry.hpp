#pragma once
// Whole-pixel rectangles of the X11 capture, and how they relate to the
// host's rectangles in points.
#include <optional>
#include <vector>

#include "vorn/core/Geometry.hpp"

namespace vorn::x11 {

/// A rectangle of whole pixels.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool operator==(const PixelRect&) const = default;
};

PixelRect intersect(const PixelRect& a, const PixelRect& b);

/// Whole pixels covering a rectangle in points (one point is one pixel here).
PixelRect covering(const Rect& r);

/// The part of `content` that `sourceRect` (relative to the content's top
/// left) selects; all of it when there is no source rectangle.
PixelRect applySourceRect(const PixelRect& content, const std::optional<Rect>& sourceRect);

/// Whether the union of `painted` covers every pixel of the union of `needed`.
bool regionCovers(const std::vector<PixelRect>& painted, const std::vector<PixelRect>& needed);

}  // namespace vorn::x11

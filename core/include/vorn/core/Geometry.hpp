#pragma once
// Rectangles in points, with the few operations the helper needs.
#include <algorithm>
#include <cmath>

namespace vorn {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;

  /// Width and height are never negative, whatever was stored.
  double width() const { return std::fabs(w); }
  double height() const { return std::fabs(h); }
  double minX() const { return w < 0 ? x + w : x; }
  double minY() const { return h < 0 ? y + h : y; }
  double maxX() const { return minX() + width(); }
  double maxY() const { return minY() + height(); }
  bool operator==(const Rect&) const = default;
};

}  // namespace vorn

#include "x11/X11Geometry.hpp"

#include <algorithm>
#include <cmath>

namespace vorn::x11 {

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

PixelRect covering(const Rect& r) {
  double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
  double x1 = std::ceil(r.maxX()), y1 = std::ceil(r.maxY());
  auto clampInt = [](double v) { return static_cast<int>(std::clamp(v, -32768.0, 65535.0)); };
  return {clampInt(x0), clampInt(y0), clampInt(x1 - x0), clampInt(y1 - y0)};
}

PixelRect applySourceRect(const PixelRect& content, const std::optional<Rect>& sourceRect) {
  if (!sourceRect) return content;
  PixelRect r = covering(*sourceRect);
  r.x += content.x;
  r.y += content.y;
  return intersect(r, content);
}

bool regionCovers(const std::vector<PixelRect>& painted, const std::vector<PixelRect>& needed) {
  // The edges of all rectangles cut the plane into cells that are each
  // wholly inside or outside every rectangle; test cell by cell.
  std::vector<int> xs, ys;
  for (const auto* list : {&painted, &needed})
    for (const auto& r : *list) {
      if (r.empty()) continue;
      xs.insert(xs.end(), {r.x, r.x + r.w});
      ys.insert(ys.end(), {r.y, r.y + r.h});
    }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  auto inside = [](const std::vector<PixelRect>& list, int cx, int cy) {
    for (const auto& r : list)
      if (!r.empty() && cx >= r.x && cx < r.x + r.w && cy >= r.y && cy < r.y + r.h) return true;
    return false;
  };
  for (size_t i = 0; i + 1 < xs.size(); ++i)
    for (size_t j = 0; j + 1 < ys.size(); ++j)
      if (inside(needed, xs[i], ys[j]) && !inside(painted, xs[i], ys[j])) return false;
  return true;
}

}  // namespace vorn::x11

// Whole-pixel rectangles: intersections and region coverage.
#include "x11/X11Geometry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::x11 {
namespace {

TEST(RegionCovers, UnionsOfRectangles) {
  using R = PixelRect;
  struct Case {
    std::vector<R> painted, needed;
    bool covers;
  } cases[] = {
      {{}, {}, true},
      {{{0, 0, 10, 10}}, {}, true},
      {{}, {{0, 0, 1, 1}}, false},
      {{{0, 0, 10, 10}}, {{2, 2, 3, 3}}, true},
      {{{0, 0, 10, 10}}, {{5, 5, 10, 10}}, false},
      // Two halves painted separately cover the whole.
      {{{0, 0, 5, 10}, {5, 0, 5, 10}}, {{0, 0, 10, 10}}, true},
      // A one-pixel gap between them does not.
      {{{0, 0, 5, 10}, {6, 0, 4, 10}}, {{0, 0, 10, 10}}, false},
      // Several needed parts, one of them uncovered.
      {{{0, 0, 10, 10}}, {{1, 1, 2, 2}, {20, 20, 2, 2}}, false},
      {{{0, 0, 30, 30}}, {{1, 1, 2, 2}, {20, 20, 2, 2}}, true},
  };
  int i = 0;
  for (const auto& c : cases) EXPECT_EQ(regionCovers(c.painted, c.needed), c.covers) << "case " << i++;
}

TEST(Intersect, EmptyWhenApart) {
  EXPECT_EQ(intersect({0, 0, 10, 10}, {5, 5, 10, 10}), (PixelRect{5, 5, 5, 5}));
  EXPECT_TRUE(intersect({0, 0, 10, 10}, {10, 0, 5, 5}).empty());
}

}  // namespace
}  // namespace vorn::x11

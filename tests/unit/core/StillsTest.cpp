#include "vorn/core/Stills.hpp"

#include <gtest/gtest.h>

#include "CorePrinters.hpp"

#include <cmath>
#include <limits>

namespace vorn {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Stills, CaptureSize) {
  struct Case {
    double w, h, scale;
    int64_t maxWidth;
    PixelSize want;
  };
  const Case cases[] = {
      {1512, 982, 2.0, 640, {640, 415}},
      {800, 600, 1.0, 3840, {800, 600}},  // no upscaling
      {1920, 1080, 1.0, 640, {640, 360}},
      {1512, 982, 2.0, 0, {2, 2}},
      {1512, 982, 2.0, -5, {2, 2}},
      {0, 100, 1.0, 640, {2, 2}},        // width 0: divides by 1, target 0
      {0.5, 100, 1.0, 640, {2, 50}},     // width below 1 divides by 1
      {1, 1, 1.0, 640, {2, 2}},
      {100.9, 50.9, 1.0, 640, {100, 50}},  // truncated, not rounded
      {kNaN, 100, 1.0, 640, {2, 2}},
      {1e30, 1e30, 1.0, std::numeric_limits<int64_t>::max(),
       {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stillCaptureSize(c.w, c.h, c.scale, c.maxWidth), c.want)
        << c.w << "x" << c.h << " @" << c.scale << " max " << c.maxWidth;
}

TEST(Stills, PosterTime) {
  struct Case {
    double duration, ms, want;
  };
  const Case cases[] = {
      {10, 60000, 10 - 1.0 / 30}, {10, -5, 0},          {10, 0, 0},      {10, 2500, 2.5},
      {10, 1500.5, 1.5005},       {0.02, 0, 0},         {0.02, 5000, 0}, {0.02, -1, 0},
      {kNaN, 1000, 0},            {10, kNaN, 0},        {-3, 1000, 0},   {kInf, 1000, 1},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(posterTime(c.duration, c.ms), c.want) << c.duration << " s at " << c.ms;
}

TEST(BoundedSize, Table) {
  struct Row {
    int64_t w, h, maxSide, ew, eh;
  } rows[] = {
      {6016, 3384, 3840, 3840, 2160},  // the 6K desktop picture
      {3384, 6016, 3840, 2160, 3840},  // portrait: bounded by its height
      {1600, 900, 1000, 1000, 563},    // 562.5 rounds half away
      {800, 600, 3840, 800, 600},      // never enlarged
      {3840, 2160, 3840, 3840, 2160},  // exactly fits
      {5000, 10, 100, 100, 1},         // the short side stays at least 1
      {1000, 750, 0, 1, 1},            // a bound below 1 counts as 1
      {1000, 750, -5, 1, 1},
      {0, 10, 100, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(boundedSize(r.w, r.h, r.maxSide), (PixelSize{r.ew, r.eh})) << r.w << "x" << r.h << " @" << r.maxSide;
  }
}

}  // namespace
}  // namespace vorn

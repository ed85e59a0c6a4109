#include "vorn/core/Sizing.hpp"

#include <gtest/gtest.h>

#include "CorePrinters.hpp"

#include <cmath>
#include <limits>

namespace vorn {

namespace {

constexpr PixelSize kDefaultMax = SizingLimits::encodedMax;

TEST(Sizing, Limits) {
  EXPECT_EQ(SizingLimits::viewportMax, (PixelSize{1920, 1200}));
  EXPECT_EQ(SizingLimits::viewportMin, (PixelSize{320, 240}));
  EXPECT_EQ(SizingLimits::encodedMax, (PixelSize{3840, 2400}));
}

TEST(Sizing, WorkedValues) {
  struct Case {
    double w, h, scale;
    PixelSize max, viewport, encoded;
  };
  const Case cases[] = {
      {1512, 982, 2, kDefaultMax, {1512, 982}, {3024, 1964}},
      {1440, 900, 2, kDefaultMax, {1440, 900}, {2880, 1800}},
      {1920, 1200, 2, kDefaultMax, {1920, 1200}, {3840, 2400}},
      {3840, 2160, 1, kDefaultMax, {1920, 1080}, {3840, 2160}},
      {2560, 1440, 1, kDefaultMax, {1920, 1080}, {2560, 1440}},
      {800, 600, 1, kDefaultMax, {800, 600}, {800, 600}},
      {200, 150, 2, kDefaultMax, {320, 240}, {400, 300}},
      {100, 100, 1, kDefaultMax, {320, 320}, {320, 320}},
      {300, 800, 2, kDefaultMax, {320, 853}, {600, 1598}},  // odd 1599 made even
      {5000, 300, 1, kDefaultMax, {1920, 240}, {3840, 480}},
      {1000, 5000, 2, kDefaultMax, {320, 1200}, {640, 2400}},
      {1728, 1117, 2, {1920, 1200}, {1728, 1117}, {1856, 1200}},
      // Edge cases.
      {0, 0, 2, kDefaultMax, {320, 320}, {320, 320}},
      {-5, -5, 1, kDefaultMax, {320, 320}, {320, 320}},
      {1440, 900, 2, {1000, 600}, {1440, 900}, {1440, 600}},
      {900, 1440, 2, kDefaultMax, {750, 1200}, {1500, 2400}},
      {1440, 900, 2, {1, 1}, {1440, 900}, {1440, 2}},
      {900, 1440, 2, {1, 1}, {750, 1200}, {2, 1200}},
      {1440, 900, 2, {8000, 8000}, {1440, 900}, {2880, 1800}},  // maximum capped
      {1512, 982, 3, kDefaultMax, {1512, 982}, {3024, 1964}},    // at most twice
  };
  for (const auto& c : cases) {
    const TakeSizing got = takeSizing(c.w, c.h, c.scale, c.max);
    EXPECT_EQ(got.viewport, c.viewport) << c.w << "x" << c.h << " @" << c.scale;
    EXPECT_EQ(got.encoded, c.encoded) << c.w << "x" << c.h << " @" << c.scale;
  }
}

TEST(Sizing, ScaleBelowOneCountsAsOne) {
  const TakeSizing one = takeSizing(1440, 900, 1, kDefaultMax);
  EXPECT_EQ(one.encoded, (PixelSize{1440, 900}));
  for (double scale : {0.5, 0.0, -2.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(takeSizing(1440, 900, scale, kDefaultMax), one) << scale;
}

TEST(Sizing, EncodedSidesAreEvenAndAtLeastTheViewport) {
  for (double w : {1.0, 333.0, 1001.0, 1999.0, 4321.0})
    for (double h : {1.0, 241.0, 777.0, 1201.0, 3001.0})
      for (double scale : {1.0, 1.5, 2.0}) {
        const TakeSizing s = takeSizing(w, h, scale, kDefaultMax);
        EXPECT_EQ(s.encoded.w % 2, 0);
        EXPECT_EQ(s.encoded.h % 2, 0);
        const bool portrait = s.viewport.w < s.viewport.h;
        // The leading side is the viewport's, doubled at most, down to even.
        const int64_t lead = portrait ? s.encoded.h : s.encoded.w;
        const int64_t vlead = portrait ? s.viewport.h : s.viewport.w;
        EXPECT_GE(lead, vlead - 1) << w << "x" << h << " @" << scale;
        EXPECT_LE(lead, 2 * vlead);
        EXPECT_LE(s.encoded.w, 3840);
        EXPECT_LE(s.encoded.h, 2400);
      }
}

TEST(CameraSize, WorkedValues) {
  struct Case {
    int64_t w, h;
    PixelSize want;
  };
  const Case cases[] = {
      {1920, 1080, {1280, 720}}, {3840, 2160, {1280, 720}}, {1280, 720, {1280, 720}},
      {640, 480, {640, 480}},    {1080, 1920, {404, 720}},  {1552, 1552, {720, 720}},
      {0, 0, {2, 2}},            {1, 1, {2, 2}},            {641, 481, {640, 480}},
      {-4, 100, {2, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(cameraSize(c.w, c.h), c.want) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace vorn

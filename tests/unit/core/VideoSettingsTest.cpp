#include "vorn/core/VideoSettings.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vorn {
namespace {

TEST(Bitrate, Screen) {
  struct Case {
    int64_t w, h, fps, want;
  };
  constexpr int64_t big = std::numeric_limits<int64_t>::max() / 2;
  const Case cases[] = {
      {1920, 1080, 30, 4'976'640}, {1280, 720, 30, 2'211'840}, {640, 480, 30, 1'500'000},
      {1920, 1080, 60, 7'000'000}, {1250, 1000, 15, 1'500'000}, {3024, 1964, 30, 7'000'000},
      {1251, 1000, 15, 1'501'200}, {0, 0, 30, 1'500'000},      {big, big, 30, 7'000'000},
      {big, -big, 30, 1'500'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Bitrate::screen(c.w, c.h, c.fps), c.want) << c.w << "x" << c.h << "@" << c.fps;
}

TEST(H264Settings, Values) {
  const H264Settings s = h264Settings(1920, 1080, 30, 4'976'640);
  EXPECT_EQ(s.width, 1920);
  EXPECT_EQ(s.height, 1080);
  EXPECT_EQ(s.colourPrimaries, 1);
  EXPECT_EQ(s.transferFunction, 1);
  EXPECT_EQ(s.yCbCrMatrix, 1);
  EXPECT_FALSE(s.fullRange);
  EXPECT_EQ(s.profile, H264Profile::high);
  EXPECT_EQ(s.averageBitRate, 4'976'640);
  EXPECT_EQ(s.expectedSourceFrameRate, 30);
  EXPECT_EQ(s.maxKeyFrameInterval, 60);
  EXPECT_FALSE(s.allowFrameReordering);
  EXPECT_EQ(s.entropy, H264Entropy::cabac);
  EXPECT_EQ(h264Settings(640, 480, 60, 1).maxKeyFrameInterval, 120);
}

TEST(AacSettings, MonoAndStereo) {
  EXPECT_EQ(aacSettings(1), (AacSettings{48000, 1, 128'000}));
  EXPECT_EQ(aacSettings(2), (AacSettings{48000, 2, 160'000}));
  EXPECT_EQ(aacSettings(6), (AacSettings{48000, 6, 160'000}));
}

}  // namespace
}  // namespace vorn

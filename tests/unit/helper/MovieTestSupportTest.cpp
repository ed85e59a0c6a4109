// The movie fixtures themselves: what the other movie tests rely on.
#include <gtest/gtest.h>

#include <filesystem>

#include "MovieTestSupport.hpp"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

class MovieFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vorn-movie-support-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(MovieFixtures, EveryFrameShowsItsOwnIndexAtItsOwnTime) {
  MovieSpec recipe;
  recipe.frames = 45;
  recipe.gop = 10;
  makeMovie(path("a.mp4"), recipe);
  const DecodedVideo v = decodeVideo(path("a.mp4"));
  ASSERT_EQ(v.indices.size(), 45u);
  for (size_t i = 0; i < v.indices.size(); ++i) {
    EXPECT_EQ(v.indices[i], static_cast<int>(i));
    EXPECT_NEAR(v.timesS[i], static_cast<double>(i) / 30, 1e-6);
  }
  EXPECT_EQ(v.keyFrames, 5);
  EXPECT_EQ(v.width, 160);
  EXPECT_EQ(v.height, 120);
}

TEST_F(MovieFixtures, VariableFrameTimesAndReorderedFramesComeBackInDisplayOrder) {
  MovieSpec recipe;
  recipe.frameTimesS = {0, 0.010, 0.050, 0.051, 0.2, 0.25, 0.4, 0.41, 0.5, 0.7};
  recipe.bFrames = 2;
  recipe.gop = 4;
  makeMovie(path("v.mp4"), recipe);
  const DecodedVideo v = decodeVideo(path("v.mp4"));
  ASSERT_EQ(v.timesS.size(), recipe.frameTimesS.size());
  for (size_t i = 0; i < v.timesS.size(); ++i) {
    EXPECT_EQ(v.indices[i], static_cast<int>(i));
    EXPECT_NEAR(v.timesS[i], recipe.frameTimesS[i], 1e-4);
  }
  EXPECT_GT(v.bFrames, 0);
}

TEST_F(MovieFixtures, TracksCarryTheirNamesCodecsRatesAndRotation) {
  MovieSpec recipe;
  recipe.frames = 15;
  recipe.rotationDegrees = 90;
  recipe.audio = {{"mic", 1, 48000}, {"system", 2, 44100}};
  makeMovie(path("t.mp4"), recipe);
  const MovieInfo info = probeMovie(path("t.mp4"));
  ASSERT_EQ(info.streams.size(), 3u);
  EXPECT_EQ(info.streams[0].codec, "h264");
  EXPECT_EQ(info.streams[0].rotationDegrees, 90);
  EXPECT_EQ(info.streams[1].type, "audio");
  EXPECT_EQ(info.streams[1].codec, "aac");
  EXPECT_EQ(info.streams[1].handlerName, "mic");
  EXPECT_EQ(info.streams[1].channels, 1);
  EXPECT_EQ(info.streams[1].sampleRate, 48000);
  EXPECT_EQ(info.streams[2].handlerName, "system");
  EXPECT_EQ(info.streams[2].channels, 2);
  EXPECT_EQ(info.streams[2].sampleRate, 44100);
  EXPECT_NEAR(info.durationS, 0.5, 0.05);
  // The track header holds the matrix a player turns the picture by: 90°
  // clockwise is (a, b, c, d) = (0, 1, −1, 0) in 16.16 fixed point.
  const std::string bytes = readFile(path("t.mp4"));
  const size_t tkhd = bytes.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  auto be32 = [&](size_t at) {
    return static_cast<int32_t>((uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
                                (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3])));
  };
  const size_t matrix = tkhd + 4 + 40;
  EXPECT_EQ(be32(matrix), 0);
  EXPECT_EQ(be32(matrix + 4), 0x10000);
  EXPECT_EQ(be32(matrix + 12), -0x10000);
  EXPECT_EQ(be32(matrix + 16), 0);
}

TEST_F(MovieFixtures, AudioMarkersSitAtTheirOwnTimes) {
  MovieSpec recipe;
  recipe.video = false;
  recipe.audio = {{"mic", 1, 48000}};
  recipe.audioSeconds = 1.0;
  makeMovie(path("m.mp4"), recipe);
  const DecodedAudio a = decodeAudio(path("m.mp4"));
  EXPECT_EQ(a.sampleRate, 48000);
  EXPECT_EQ(a.channels, 1);
  ASSERT_EQ(a.markerOnsetsS.size(), 10u);
  for (size_t k = 0; k < a.markerOnsetsS.size(); ++k) EXPECT_NEAR(a.markerOnsetsS[k], static_cast<double>(k) / 10, 0.003) << k;
}

TEST(FrameIndex, ReadsTurnedPictures) {
  GrayImage g{8, 4, std::vector<uint8_t>(32, 16)};
  // Index 1 + 32: cell 0 (top left) and cell 5 (second row, second column).
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      if ((y == 0 && x < 2) || (y == 1 && x >= 2 && x < 4)) g.pixels[static_cast<size_t>(y * 8 + x)] = 235;
  EXPECT_EQ(readFrameIndex(g), 33);
  EXPECT_EQ(readFrameIndex(rotateClockwise(rotateClockwise(g, 90), 270)), 33);
  EXPECT_EQ(readFrameIndex(rotateClockwise(rotateClockwise(g, 180), 180)), 33);
  g.pixels[0] = g.pixels[1] = g.pixels[8] = g.pixels[9] = 128;
  EXPECT_EQ(readFrameIndex(g), -1);
}

}  // namespace
}  // namespace vorn::test

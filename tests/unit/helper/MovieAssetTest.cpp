// The movie asset: duration, tracks and the frame-exact still decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "MovieAsset.hpp"
#include "ScreenCaptureService.hpp"
#include "MovieTestSupport.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::MovieSpec;

test::GrayImage gray(const StillImage& image) {
  test::GrayImage g{image.width, image.height, {}};
  g.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < g.pixels.size(); ++i)
    g.pixels[i] = static_cast<uint8_t>((image.rgba[4 * i] + image.rgba[4 * i + 1] + image.rgba[4 * i + 2]) / 3);
  return g;
}

class MovieAssetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("vorn-movie-asset-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    MovieSpec cfr;  // 90 frames at 30 fps, a key frame every second
    cfr.frames = 90;
    cfr.audio = {{"mic", 1, 48000}, {"system", 2, 48000}};
    test::makeMovie(path("cfr.mp4"), cfr);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }
  static std::string path(const std::string& name) { return (dir / name).string(); }
  static int shownAt(const MovieAsset& asset, double seconds) {
    return test::readFrameIndex(gray(asset.imageAt(std::llround(seconds * 600), 600)));
  }
  static inline fs::path dir;
};

TEST_F(MovieAssetTest, DurationAndTracks) {
  const auto asset = openMovieAsset(path("cfr.mp4"));
  EXPECT_NEAR(asset->durationSeconds(), 3.0, 0.03);
  ASSERT_EQ(asset->videoTracks().size(), 1u);
  EXPECT_EQ(asset->videoTracks()[0].width, 160);
  EXPECT_EQ(asset->videoTracks()[0].height, 120);
  EXPECT_EQ(asset->videoTracks()[0].transform, kIdentityMatrix);
  ASSERT_EQ(asset->audioTracks().size(), 2u);
  EXPECT_EQ(asset->audioTracks()[0].name, "mic");
  EXPECT_EQ(asset->audioTracks()[0].channels, 1);
  EXPECT_EQ(asset->audioTracks()[1].name, "system");
  EXPECT_EQ(asset->audioTracks()[1].channels, 2);
  EXPECT_EQ(asset->audioTracks()[1].sampleRate, 48000);
}

TEST_F(MovieAssetTest, TheFrameShownAtAMomentNotTheNearestKeyFrame) {
  const auto asset = openMovieAsset(path("cfr.mp4"));
  const struct {
    double seconds;
    int index;
  } cases[] = {
      {0, 0},        {1.0 / 30, 1},  {0.05, 1},  {29.0 / 30, 29}, {1.0, 30},  {31.0 / 30, 31},
      {1.99, 59},    {2.5, 75},      {89.0 / 30, 89}, {5.0, 89},   {-1.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(shownAt(*asset, c.seconds), c.index) << c.seconds;
  const StillImage image = asset->imageAt(0, 600);
  EXPECT_EQ(image.width, 160);
  EXPECT_EQ(image.height, 120);
  EXPECT_EQ(image.rgba.size(), 160u * 120u * 4u);
}

TEST_F(MovieAssetTest, VariableFrameTimesAndReorderedFrames) {
  MovieSpec recipe;
  recipe.frameTimesS = {0, 0.010, 0.050, 0.300, 0.310, 0.500, 0.900, 1.000, 1.250, 1.500};
  recipe.bFrames = 2;
  recipe.gop = 4;
  test::makeMovie(path("vfr.mp4"), recipe);
  const auto asset = openMovieAsset(path("vfr.mp4"));
  const struct {
    double seconds;
    int index;
  } cases[] = {{0.005, 0}, {0.01, 1}, {0.04, 1}, {0.05, 2}, {0.299, 2}, {0.305, 3},
               {0.6, 5},   {0.95, 6}, {1.1, 7},  {1.3, 8},  {1.5, 9},   {1.6, 9}};
  for (const auto& c : cases) EXPECT_EQ(shownAt(*asset, c.seconds), c.index) << c.seconds;
}

TEST_F(MovieAssetTest, PicturesAreTurnedByTheTrackTransform) {
  for (int degrees : {90, 180, 270}) {
    MovieSpec recipe;
    recipe.frames = 12;
    recipe.width = 160;
    recipe.height = 96;
    recipe.rotationDegrees = degrees;
    const std::string file = path("rot" + std::to_string(degrees) + ".mp4");
    test::makeMovie(file, recipe);
    const auto asset = openMovieAsset(file);
    EXPECT_EQ(asset->videoTracks()[0].width, 160);  // the natural size is not turned
    const StillImage image = asset->imageAt(5 * 20, 600);
    EXPECT_EQ(image.width, degrees == 180 ? 160 : 96) << degrees;
    EXPECT_EQ(image.height, degrees == 180 ? 96 : 160) << degrees;
    EXPECT_EQ(test::readFrameIndex(test::rotateClockwise(gray(image), 360 - degrees)), 5) << degrees;
  }
}

TEST(PictureTurn, FromDisplayMatrices) {
  const int32_t one = 0x10000;
  const struct {
    DisplayMatrix m;
    PictureTurn turn;
  } cases[] = {
      {kIdentityMatrix, {0, false}},
      {{0, one, 0, -one, 0, 0, 0, 0, 1 << 30}, {1, false}},      // a portrait phone movie
      {{-one, 0, 0, 0, -one, 0, 0, 0, 1 << 30}, {2, false}},
      {{0, -one, 0, one, 0, 0, 0, 0, 1 << 30}, {3, false}},
      {{-one, 0, 0, 0, one, 0, 0, 0, 1 << 30}, {0, true}},       // mirrored
      {{0, one, 0, one, 0, 0, 0, 0, 1 << 30}, {3, true}},  // mirrored, then a quarter turn back
      {{46341, 46341, 0, -46341, 46341, 0, 0, 0, 1 << 30}, {1, false}},  // 45° goes to the nearer quarter
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, false}},                 // a broken matrix turns nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pictureTurn(c.m).quarterTurns, c.turn.quarterTurns);
    EXPECT_EQ(pictureTurn(c.m).mirrored, c.turn.mirrored);
  }
}

TEST(PictureTurn, TurnsAndMirrorsPixels) {
  // 3 × 2 picture whose red channel numbers the pixels 0..5.
  StillImage image{3, 2, {}};
  for (uint8_t i = 0; i < 6; ++i) image.rgba.insert(image.rgba.end(), {i, 0, 0, 255});
  auto reds = [](const StillImage& s) {
    std::vector<int> r;
    for (size_t i = 0; i < s.rgba.size(); i += 4) r.push_back(s.rgba[i]);
    return r;
  };
  EXPECT_EQ(reds(turnPicture(image, {1, false})), (std::vector<int>{3, 0, 4, 1, 5, 2}));
  EXPECT_EQ(reds(turnPicture(image, {2, false})), (std::vector<int>{5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(reds(turnPicture(image, {3, false})), (std::vector<int>{2, 5, 1, 4, 0, 3}));
  EXPECT_EQ(reds(turnPicture(image, {0, true})), (std::vector<int>{2, 1, 0, 5, 4, 3}));
  EXPECT_EQ(turnPicture(image, {1, false}).width, 2);
}

TEST_F(MovieAssetTest, BrokenFilesFailWithTheLibraryText) {
  test::writeFile(path("empty.mp4"), "");
  test::writeFile(path("text.mp4"), "this is not a movie at all\n");
  const std::string whole = test::readFile(path("cfr.mp4"));
  test::truncateCopy(path("cfr.mp4"), path("half.mp4"), whole.size() / 2);
  fs::create_directories(path("dir.mp4"));
  for (const char* name : {"empty.mp4", "text.mp4", "dir.mp4", "missing.mp4"}) {
    try {
      auto asset = openMovieAsset(path(name));
      asset->imageAt(0, 600);
      ADD_FAILURE() << name << " opened";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.domain(), kMovieErrorDomain) << name;
      EXPECT_FALSE(std::string(e.what()).empty()) << name;
    }
  }
  try {
    openMovieAsset(path("text.mp4"));
  } catch (const PlatformError& e) {
    EXPECT_STREQ(e.what(), "Invalid data found when processing input");
  }
}

TEST_F(MovieAssetTest, AnAudioOnlyMovieHasNoPicture) {
  MovieSpec recipe;
  recipe.video = false;
  recipe.audio = {{"mic", 1, 48000}};
  recipe.audioSeconds = 1;
  test::makeMovie(path("audio.mp4"), recipe);
  const auto asset = openMovieAsset(path("audio.mp4"));
  EXPECT_TRUE(asset->videoTracks().empty());
  EXPECT_THROW(asset->imageAt(0, 600), PlatformError);
}

}  // namespace
}  // namespace vorn

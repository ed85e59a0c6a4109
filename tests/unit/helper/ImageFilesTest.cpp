#include "imaging/ImageFiles.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "MovieTestSupport.hpp"
#include "vorn/core/Errors.hpp"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

class ImageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "vorn-images-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// A picture whose four quadrants are red, green, blue and white.
StillImage quadrants(int w, int h) {
  StillImage image;
  image.width = w;
  image.height = h;
  image.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
      bool right = x >= w / 2, bottom = y >= h / 2;
      p[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
      p[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
      p[2] = (!right && bottom) || (right && bottom) ? 255 : 0;
      p[3] = 255;
    }
  return image;
}

const uint8_t* pixel(const StillImage& image, int x, int y) {
  return image.rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4;
}

void expectNear(const uint8_t* p, int r, int g, int b, int tolerance = 24) {
  EXPECT_NEAR(p[0], r, tolerance);
  EXPECT_NEAR(p[1], g, tolerance);
  EXPECT_NEAR(p[2], b, tolerance);
}

std::vector<ScaleFactor> eighths() {
  std::vector<ScaleFactor> f;
  for (int n = 16; n >= 1; --n) f.push_back({n, 8});
  return f;
}

}  // namespace

TEST(ChooseJpegScale, Table) {
  struct Row {
    int64_t w, h, tw, th;
    ScaleFactor expected;
  } rows[] = {
      {6016, 3384, 3840, 2160, {6, 8}},  // 4512 wide, then resized to 3840
      {6016, 3384, 3760, 2115, {5, 8}},  // 5/8 gives 3760 x 2115 exactly
      {1000, 1000, 1000, 1000, {1, 1}},  // no reduction needed
      {1000, 1000, 125, 125, {1, 8}},
      {1000, 1000, 10, 10, {1, 8}},      // the smallest factor the decoder has
      {1001, 1001, 126, 126, {1, 8}},    // the decoder rounds 125.125 up to 126
      {1001, 1001, 127, 127, {2, 8}},
      {999, 999, 125, 125, {1, 8}},      // 999/8 rounds up to 125
  };
  for (const Row& r : rows) {
    EXPECT_EQ(chooseJpegScale(r.w, r.h, r.tw, r.th, eighths()), r.expected) << r.w << "->" << r.tw;
  }
  EXPECT_EQ(chooseJpegScale(6016, 3384, 3840, 2160, {}), (ScaleFactor{1, 1}));
  EXPECT_EQ(scaledDimension(3384, {6, 8}), 2538);
  EXPECT_EQ(scaledDimension(1001, {1, 8}), 126);
}

TEST(OrientImage, AllEightOrientations) {
  // Stored 3 x 2 picture with pixels labelled 0..5 in their red byte.
  StillImage stored;
  stored.width = 3;
  stored.height = 2;
  for (int i = 0; i < 6; ++i) stored.rgba.insert(stored.rgba.end(), {static_cast<uint8_t>(i), 0, 0, 255});
  struct Row {
    int orientation;
    int w, h;
    std::vector<int> labels;  // displayed picture, row by row
  } rows[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}},
      {2, 3, 2, {2, 1, 0, 5, 4, 3}},
      {3, 3, 2, {5, 4, 3, 2, 1, 0}},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}},
      {5, 2, 3, {0, 3, 1, 4, 2, 5}},
      {6, 2, 3, {3, 0, 4, 1, 5, 2}},  // turned clockwise
      {7, 2, 3, {5, 2, 4, 1, 3, 0}},
      {8, 2, 3, {2, 5, 1, 4, 0, 3}},  // turned counter-clockwise
      {9, 3, 2, {0, 1, 2, 3, 4, 5}},
  };
  for (const Row& r : rows) {
    StillImage shown = orientImage(stored, r.orientation);
    ASSERT_EQ(shown.width, r.w) << r.orientation;
    ASSERT_EQ(shown.height, r.h) << r.orientation;
    std::vector<int> labels;
    for (int y = 0; y < shown.height; ++y)
      for (int x = 0; x < shown.width; ++x) labels.push_back(pixel(shown, x, y)[0]);
    EXPECT_EQ(labels, r.labels) << "orientation " << r.orientation;
  }
}

TEST_F(ImageFilesTest, PngRoundTripIsExactAndMakesTheFolder) {
  std::string path = (dir / "a" / "b" / "still.png").string();
  StillImage image = quadrants(64, 48);
  writePNG(image, path);
  auto back = decodeStill(path, 3840);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 64);
  EXPECT_EQ(back->height, 48);
  EXPECT_EQ(back->rgba, image.rgba);
}

// A picture of noise over a gradient, tall enough that its rows are
// compressed in several bands.
StillImage noisy(int w, int h) {
  StillImage image = quadrants(w, h);
  uint32_t state = 12345;
  for (size_t i = 0; i < image.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    state = state * 1664525u + 1013904223u;
    image.rgba[i] = static_cast<uint8_t>(image.rgba[i] / 2 + (i / 4) % 97 + (state >> 28));
  }
  return image;
}

TEST_F(ImageFilesTest, PngIsRgbWhenOpaqueAndKeepsTransparencyOtherwise) {
  StillImage seeThrough = quadrants(64, 48);
  seeThrough.rgba[3] = 0x80;  // one pixel half transparent
  StillImage noisySeeThrough = noisy(333, 1001);
  noisySeeThrough.rgba[noisySeeThrough.rgba.size() - 1] = 0;  // the last pixel clear
  struct Row {
    const char* name;
    StillImage image;
    int colorType;  // PNG's: 2 RGB, 6 RGBA
  };
  for (const Row& r : {Row{"opaque", quadrants(64, 48), 2}, Row{"transparent", seeThrough, 6},
                       Row{"noisy opaque", noisy(333, 1001), 2}, Row{"noisy transparent", noisySeeThrough, 6}}) {
    const std::string path = (dir / (std::string(r.name) + ".png")).string();
    writePNG(r.image, path);
    EXPECT_EQ(test::readPNGHeader(path).colorType, r.colorType) << r.name;
    auto back = decodeStill(path, 3840);
    ASSERT_TRUE(back) << r.name;
    EXPECT_EQ(back->rgba, r.image.rgba) << r.name;
  }
}

TEST_F(ImageFilesTest, JpegRoundTripKeepsTheColours) {
  std::string path = (dir / "still.jpg").string();
  writeJPEG(quadrants(160, 120), path);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> head(3);
  in.read(head.data(), 3);
  EXPECT_EQ(static_cast<uint8_t>(head[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(head[1]), 0xD8);
  auto back = decodeStill(path, 3840);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 160);
  EXPECT_EQ(back->height, 120);
  expectNear(pixel(*back, 20, 20), 255, 0, 0);
  expectNear(pixel(*back, 140, 20), 0, 255, 0);
  expectNear(pixel(*back, 20, 100), 0, 0, 255);
  expectNear(pixel(*back, 140, 100), 255, 255, 255);
}

TEST_F(ImageFilesTest, ReducedJpegDecodeKeepsAspectAndPicture) {
  std::string path = (dir / "wide.jpg").string();
  writeJPEG(quadrants(1600, 900), path);
  auto back = decodeStill(path, 1000);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1000);
  EXPECT_EQ(back->height, 563);
  expectNear(pixel(*back, 100, 100), 255, 0, 0);
  expectNear(pixel(*back, 900, 500), 255, 255, 255);
  auto portrait = (dir / "tall.jpg").string();
  writeJPEG(quadrants(300, 1200), portrait);
  auto tall = decodeStill(portrait, 600);
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->width, 150);
  EXPECT_EQ(tall->height, 600);
}

TEST_F(ImageFilesTest, JpegIsTurnedByItsExifOrientation) {
  std::string plain = (dir / "plain.jpg").string();
  writeJPEG(quadrants(80, 40), plain);
  std::ifstream in(plain, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // APP1 "Exif": a big-endian TIFF header with one IFD entry, Orientation = 6
  // (the stored picture is to be turned clockwise).
  const std::vector<uint8_t> app1 = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                                     'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,  // TIFF header
                                     0x00, 0x01,                                    // one entry
                                     0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00};
  bytes.insert(bytes.begin() + 2, app1.begin(), app1.end());
  std::string turned = (dir / "turned.jpg").string();
  std::ofstream(turned, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  auto back = decodeStill(turned, 3840);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 40);
  EXPECT_EQ(back->height, 80);
  // Turned clockwise, the stored top left (red) is now at the top right.
  expectNear(pixel(*back, 30, 10), 255, 0, 0);
  expectNear(pixel(*back, 10, 70), 255, 255, 255);  // white came from the stored bottom right
}

TEST_F(ImageFilesTest, ReducedPngDecodeKeepsAspectAndPicture) {
  std::string path = (dir / "wide.png").string();
  writePNG(quadrants(1600, 900), path);
  auto back = decodeStill(path, 1000);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1000);
  EXPECT_EQ(back->height, 563);
  expectNear(pixel(*back, 100, 100), 255, 0, 0);
  expectNear(pixel(*back, 900, 100), 0, 255, 0);
  expectNear(pixel(*back, 900, 500), 255, 255, 255);
}

// Formats other than JPEG and PNG go through FFmpeg in the media module: a
// 24-bit BMP (rows bottom up, blue green red).
TEST_F(ImageFilesTest, OtherFormatsDecodeThroughTheMediaModule) {
  const StillImage image = quadrants(64, 48);
  const uint32_t rowBytes = 64 * 3, pixelBytes = rowBytes * 48;
  std::vector<uint8_t> bmp = {'B', 'M'};
  auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le(54 + pixelBytes, 4), le(0, 4), le(54, 4);                // file header
  le(40, 4), le(64, 4), le(48, 4), le(1, 2), le(24, 2);       // info header: size, width, height, planes, bits
  le(0, 4), le(pixelBytes, 4), le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
  for (int y = 47; y >= 0; --y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* p = pixel(image, x, y);
      bmp.insert(bmp.end(), {p[2], p[1], p[0]});
    }
  std::string path = (dir / "picture.bmp").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()),
                                              static_cast<std::streamsize>(bmp.size()));
  auto back = decodeStill(path, 32);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 32);
  EXPECT_EQ(back->height, 24);
  expectNear(pixel(*back, 4, 4), 255, 0, 0);
  expectNear(pixel(*back, 28, 4), 0, 255, 0);
  expectNear(pixel(*back, 4, 20), 0, 0, 255);
}

TEST_F(ImageFilesTest, NothingDecodableGivesNothing) {
  EXPECT_FALSE(decodeStill((dir / "missing.jpg").string(), 3840));
  EXPECT_FALSE(decodeStill(dir.string(), 3840));
  std::ofstream(dir / "notes.txt") << "not a picture at all\n";
  EXPECT_FALSE(decodeStill((dir / "notes.txt").string(), 3840));
  std::ofstream(dir / "broken.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 truncated";
  EXPECT_FALSE(decodeStill((dir / "broken.jpg").string(), 3840));
  std::ofstream(dir / "empty.png");
  EXPECT_FALSE(decodeStill((dir / "empty.png").string(), 3840));
  // A PNG cut short after its header and part of its pixels.
  const std::string whole = (dir / "whole.png").string();
  writePNG(quadrants(200, 200), whole);
  fs::resize_file(whole, fs::file_size(whole) / 2);
  EXPECT_FALSE(decodeStill(whole, 3840));
}

TEST_F(ImageFilesTest, WriteFailuresSayCouldNotWrite) {
  StillImage image = quadrants(8, 8);
  fs::create_directories(dir / "taken.png");
  std::string onDirectory = (dir / "taken.png").string();
  try {
    writePNG(image, onDirectory);
    FAIL() << "no error";
  } catch (const HelperError& e) {
    EXPECT_EQ(e.description(), "Could not write " + onDirectory);
  }
  std::string jpg = (dir / "taken.png").string();
  EXPECT_THROW(writeJPEG(image, jpg), HelperError);
  StillImage empty;
  std::string emptyPath = (dir / "empty.jpg").string();
  EXPECT_THROW(writeJPEG(empty, emptyPath), HelperError);
  EXPECT_FALSE(fs::exists(emptyPath));
  // A parent that is a file: the file system's own error, not ours.
  std::ofstream(dir / "file") << "x";
  std::string under = (dir / "file" / "x.png").string();
  EXPECT_THROW(writePNG(image, under), std::filesystem::filesystem_error);
}

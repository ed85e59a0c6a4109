// Scaling of the server's pixels to a still's exact size and byte order.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "x11/X11Capture.hpp"

namespace vorn::x11 {
namespace {

/// A w x h picture in the server's B G R X/A order, filled by `pixel(x, y)`.
template <class F>
std::vector<uint8_t> picture(int w, int h, F pixel) {
  std::vector<uint8_t> data(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto [b, g, r, a] = pixel(x, y);
      uint8_t* p = &data[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
  return data;
}

Pixels view(const std::vector<uint8_t>& data, int w, int h, bool alpha = false) {
  return Pixels{w, h, static_cast<size_t>(w) * 4, alpha, data.data()};
}

struct Rgba {
  int r, g, b, a;
};
Rgba at(const StillImage& image, int x, int y) {
  const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(ScaleToRgba, ExactSizeAndByteOrderForReductionsAndEnlargements) {
  // A flat orange with an undefined fourth byte comes out as opaque orange.
  struct Case {
    int srcW, srcH, w, h;
  } cases[] = {{1920, 1080, 640, 360}, {1920, 1080, 2, 2}, {302, 221, 302, 221}, {100, 50, 300, 150}, {1000, 563, 640, 360}};
  for (const auto& c : cases) {
    auto data = picture(c.srcW, c.srcH, [](int, int) { return std::array<uint8_t, 4>{0x10, 0x80, 0xF0, 0x00}; });
    StillImage out = scaleToRgba(view(data, c.srcW, c.srcH), c.w, c.h);
    ASSERT_EQ(out.width, c.w);
    ASSERT_EQ(out.height, c.h);
    ASSERT_EQ(out.rgba.size(), static_cast<size_t>(c.w) * c.h * 4);
    for (auto [x, y] : {std::pair{0, 0}, {c.w - 1, c.h - 1}, {c.w / 2, c.h / 2}}) {
      Rgba p = at(out, x, y);
      EXPECT_EQ(p.r, 0xF0) << c.srcW << " to " << c.w;
      EXPECT_EQ(p.g, 0x80);
      EXPECT_EQ(p.b, 0x10);
      EXPECT_EQ(p.a, 255);
    }
  }
}

TEST(ScaleToRgba, EverySourcePixelCountsWhenHalving) {
  // One-pixel stripes of black and white: a reduction that skipped pixels
  // would come out black or white; averaging gives grey.
  auto data = picture(1920, 1080, [](int x, int) {
    uint8_t v = x % 2 ? 255 : 0;
    return std::array<uint8_t, 4>{v, v, v, 0};
  });
  StillImage out = scaleToRgba(view(data, 1920, 1080), 480, 270);
  for (int x : {0, 1, 100, 479}) EXPECT_NEAR(at(out, x, 100).r, 128, 2) << x;
}

TEST(ScaleToRgba, PremultipliedWindowsComeOutStraight) {
  // Half-transparent red, premultiplied as a 32-bit-deep window stores it.
  auto data = picture(200, 100, [](int, int) { return std::array<uint8_t, 4>{0, 0, 128, 128}; });
  StillImage out = scaleToRgba(view(data, 200, 100, true), 100, 50);
  Rgba p = at(out, 50, 25);
  EXPECT_NEAR(p.r, 255, 2);
  EXPECT_EQ(p.g, 0);
  EXPECT_EQ(p.b, 0);
  EXPECT_EQ(p.a, 128);
}

}  // namespace
}  // namespace vorn::x11

// The NV12 conversion: where pictures land in the frame, its colours, its
// exactness at 1:1, black bars and changed bands.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "video/ChangedAreaConverter.hpp"
#include "video/Nv12Converter.hpp"
#include "x11/X11StreamRules.hpp"

namespace vorn {

void PrintTo(const FrameArea& r, std::ostream* os) { *os << "{" << r.x << "," << r.y << " " << r.w << "x" << r.h << "}"; }

namespace {

TEST(Nv12Converter, FitRectKeepsTheAspectCentredOnEvenAlignedPixels) {
  struct Case {
    int srcW, srcH, dstW, dstH;
    FrameArea want;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},  // 1:1, the usual take
      {1920, 1080, 1280, 720, {0, 0, 1280, 720}},    // same aspect, reduced
      {401, 301, 400, 300, {0, 0, 400, 300}},        // odd source into its even-floored size
      {1000, 1000, 1920, 1080, {416, 0, 1080, 1080}},  // pillar box: (1920-1080)/2 = 420, on 16 is 416
      {1920, 540, 1920, 1080, {0, 270, 1920, 540}},  // letter box; 270 is even
      {1920, 600, 1920, 1080, {0, 240, 1920, 600}},
      {1920, 1082, 1920, 1080, {0, 0, 1916, 1080}},  // two rows too many: a sliver of black at the right
      {100, 50, 64, 64, {0, 16, 64, 32}},
      {3, 1000, 64, 64, {32, 0, 2, 64}},  // never narrower than one chroma sample
      {0, 100, 64, 64, {}},
      {100, 100, 0, 64, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " into " << c.dstW << "x" << c.dstH);
    const FrameArea r = fitRect(c.srcW, c.srcH, c.dstW, c.dstH);
    EXPECT_EQ(r, c.want);
    if (r.empty()) continue;
    EXPECT_EQ(r.x % 2, 0);
    EXPECT_EQ(r.y % 2, 0);
    EXPECT_LE(r.x + r.w, c.dstW);
    EXPECT_LE(r.y + r.h, c.dstH);
    if (r.x > 0) {
      EXPECT_EQ(r.x % 16, 0);
    }
  }
}

struct Ycc {
  int y, cb, cr;
};

/// BT.709 video-range codes of an sRGB colour.
Ycc bt709(int r, int g, int b) {
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double rn = r / 255.0, gn = g / 255.0, bn = b / 255.0;
  const double y = kr * rn + kg * gn + kb * bn;
  return {static_cast<int>(std::lround(16 + 219 * y)), static_cast<int>(std::lround(128 + 224 * (bn - y) / (2 * (1 - kb)))),
          static_cast<int>(std::lround(128 + 224 * (rn - y) / (2 * (1 - kr))))};
}

std::vector<uint8_t> solid(int w, int h, int r, int g, int b) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<uint8_t>(b);
    px[i + 1] = static_cast<uint8_t>(g);
    px[i + 2] = static_cast<uint8_t>(r);
    px[i + 3] = 0;  // X: never read
  }
  return px;
}

Ycc at(const Nv12Converter& c, int x, int y) {
  const uint8_t* uv = c.chroma() + static_cast<ptrdiff_t>(y / 2) * c.stride() + (x & ~1);
  return {c.luma()[static_cast<ptrdiff_t>(y) * c.stride() + x], uv[0], uv[1]};
}

void expectNear(Ycc got, Ycc want) {
  EXPECT_NEAR(got.y, want.y, 1);
  EXPECT_NEAR(got.cb, want.cb, 1);
  EXPECT_NEAR(got.cr, want.cr, 1);
}

TEST(Nv12Converter, ColoursComeOutAsBt709VideoRange) {
  struct Case {
    int r, g, b;
  };
  // Primaries tell BT.709 from BT.601 (601 green has luma 145, 709 has 173);
  // white and black tell video range from full range.
  const Case cases[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {51, 102, 204}, {128, 128, 128}};
  Nv12Converter converter(64, 32);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rgb " << c.r << "," << c.g << "," << c.b);
    const auto px = solid(64, 32, c.r, c.g, c.b);
    converter.convert(px.data(), 64 * 4, 64, 32);
    expectNear(at(converter, 10, 10), bt709(c.r, c.g, c.b));
    expectNear(at(converter, 63, 31), bt709(c.r, c.g, c.b));
  }
}

TEST(Nv12Converter, AtOneToOneEveryPixelKeepsItsLumaAndChromaIsTheMeanOfItsBlock) {
  // Noise: any filter that mixes neighbours (a blur of text) shows at once.
  constexpr int kW = 128, kH = 96;
  std::mt19937 rng(7);
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
  for (auto& v : px) v = static_cast<uint8_t>(rng());
  Nv12Converter converter(kW, kH);
  converter.convert(px.data(), kW * 4, kW, kH);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  int worstLuma = 0, worstChroma = 0;
  for (int y = 0; y < kH; y += 2) {
    for (int x = 0; x < kW; x += 2) {
      std::array<int, 3> sum{};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const auto c = rgb(x + dx, y + dy);
          worstLuma = std::max(worstLuma, std::abs(at(converter, x + dx, y + dy).y - bt709(c[0], c[1], c[2]).y));
          for (int i = 0; i < 3; ++i) sum[i] += c[i];
        }
      }
      // Chroma is linear in R, G and B: the mean colour's chroma is the mean chroma.
      const Ycc want = bt709((sum[0] + 2) / 4, (sum[1] + 2) / 4, (sum[2] + 2) / 4);
      const Ycc got = at(converter, x, y);
      worstChroma = std::max({worstChroma, std::abs(got.cb - want.cb), std::abs(got.cr - want.cr)});
    }
  }
  EXPECT_LE(worstLuma, 1);
  EXPECT_LE(worstChroma, 1);
}

TEST(Nv12Converter, ASourceOfOtherAspectGetsBlackBarsThatAFollowingSourceClears) {
  Nv12Converter converter(64, 64);
  ASSERT_EQ(converter.stride() % 16, 0);
  const auto wide = solid(100, 50, 255, 255, 255);
  converter.convert(wide.data(), 100 * 4, 100, 50);
  EXPECT_EQ(converter.placed(), (FrameArea{0, 16, 64, 32}));
  expectNear(at(converter, 32, 4), {16, 128, 128});   // bar above
  expectNear(at(converter, 32, 32), {235, 128, 128});  // picture
  expectNear(at(converter, 32, 60), {16, 128, 128});  // bar below

  // The same picture again reuses the frame as it is.
  converter.convert(wide.data(), 100 * 4, 100, 50);
  expectNear(at(converter, 32, 4), {16, 128, 128});

  // A square source fills the frame; then a tall one leaves bars at the sides
  // and none of the square's white.
  const auto square = solid(50, 50, 255, 255, 255);
  converter.convert(square.data(), 50 * 4, 50, 50);
  expectNear(at(converter, 2, 2), {235, 128, 128});
  const auto tall = solid(10, 40, 255, 0, 0);
  converter.convert(tall.data(), 10 * 4, 10, 40);
  EXPECT_EQ(converter.placed(), (FrameArea{32, 0, 16, 64}));
  expectNear(at(converter, 2, 2), {16, 128, 128});
  expectNear(at(converter, 40, 32), bt709(255, 0, 0));
}

TEST(Nv12Converter, ChangedBandsAloneGiveTheSamePictureAsAWholeConversion) {
  const int w = 96, h = 200;  // three whole bands and a short one of 8 rows
  auto before = solid(w, h, 40, 80, 120);
  auto after = before;
  // A changed block well inside the second band, and one in the short band.
  for (int y = 80; y < 100; ++y)
    for (int x = 10; x < 50; ++x) {
      uint8_t* p = &after[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 5);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>(x + y);
    }
  for (int y = 194; y < 198; ++y)
    for (int x = 60; x < 70; ++x) after[(static_cast<size_t>(y) * w + x) * 4 + 2] = 250;

  Nv12Converter whole(w, h), banded(w, h);
  whole.convert(after.data(), w * 4, w, h);
  banded.convert(before.data(), w * 4, w, h);
  ASSERT_TRUE(banded.convertsRowsAlone(w, h));
  for (x11::RowSpan span : {x11::bandsCovering(80, 100, h, Nv12Converter::kBandRows),
                            x11::bandsCovering(194, 198, h, Nv12Converter::kBandRows)}) {
    banded.convertRows(after.data() + static_cast<size_t>(span.top) * w * 4, w * 4, w, h, span.top, span.rows);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Ycc a = at(whole, x, y), b = at(banded, x, y);
      ASSERT_TRUE(a.y == b.y && a.cb == b.cb && a.cr == b.cr) << "at " << x << "," << y;
    }
  // A scaled source is never converted in parts.
  Nv12Converter scaled(48, 100);
  scaled.convert(after.data(), w * 4, w, h);
  EXPECT_FALSE(scaled.convertsRowsAlone(w, h));
}

TEST(Nv12Converter, CameraLayoutsComeOutAsTheSameColoursInBt709) {
  // A camera's BT.601 video-range codes of an sRGB colour, in each layout.
  auto bt601 = [](int r, int g, int b) {
    const double y = (0.299 * r + 0.587 * g + 0.114 * b) / 255.0;
    return Ycc{static_cast<int>(std::lround(16 + 219 * y)),
               static_cast<int>(std::lround(128 + 224 * (b / 255.0 - y) / 1.772)),
               static_cast<int>(std::lround(128 + 224 * (r / 255.0 - y) / 1.402))};
  };
  constexpr int kW = 64, kH = 32;
  struct Colour {
    int r, g, b;
  };
  for (const Colour c : {Colour{255, 0, 0}, Colour{0, 255, 0}, Colour{51, 102, 204}, Colour{255, 255, 255}}) {
    const Ycc v = bt601(c.r, c.g, c.b);
    std::vector<uint8_t> yuyv, uyvy, luma(kW * kH, static_cast<uint8_t>(v.y)), uv, cb(kW * kH / 4), cr(kW * kH / 4);
    for (int i = 0; i < kW * kH / 2; ++i) {
      for (int b : {v.y, v.cb, v.y, v.cr}) yuyv.push_back(static_cast<uint8_t>(b));
      for (int b : {v.cb, v.y, v.cr, v.y}) uyvy.push_back(static_cast<uint8_t>(b));
    }
    for (int i = 0; i < kW * kH / 4; ++i) {
      uv.push_back(static_cast<uint8_t>(v.cb));
      uv.push_back(static_cast<uint8_t>(v.cr));
      cb[i] = static_cast<uint8_t>(v.cb);
      cr[i] = static_cast<uint8_t>(v.cr);
    }
    struct Source {
      const char* name;
      SourceLayout layout;
      std::vector<const uint8_t*> planes;
      std::vector<int> strides;
    };
    const Source sources[] = {
        {"yuyv", SourceLayout::yuyv, {yuyv.data()}, {kW * 2}},
        {"uyvy", SourceLayout::uyvy, {uyvy.data()}, {kW * 2}},
        {"nv12", SourceLayout::nv12, {luma.data(), uv.data()}, {kW, kW}},
        {"i420", SourceLayout::i420, {luma.data(), cb.data(), cr.data()}, {kW, kW / 2, kW / 2}},
    };
    for (const auto& src : sources) {
      SCOPED_TRACE(testing::Message() << src.name << " rgb " << c.r << "," << c.g << "," << c.b);
      Nv12Converter converter(kW, kH);
      converter.convert(src.planes.data(), src.strides.data(), src.layout, kW, kH);
      const Ycc want = bt709(c.r, c.g, c.b), got = at(converter, 10, 10);
      EXPECT_NEAR(got.y, want.y, 2);
      EXPECT_NEAR(got.cb, want.cb, 2);
      EXPECT_NEAR(got.cr, want.cr, 2);
    }
  }
}

TEST(Nv12Converter, OddAndTinySourcesOfEveryLayoutFillTheirFrame) {
  // A camera of 641 x 481, 3 x 3 or 1 x 1 pixels is written at 640 x 480 or
  // 2 x 2: its picture, in any layout, fills that frame in its colour, to
  // the last row and column, read from planes no larger than they must be.
  const Ycc v{130, 78, 65};  // RGB 32 204 32 in BT.601 video range
  const int rgb[3] = {32, 204, 32};
  for (const auto& [w, h, fw, fh] : {std::array<int, 4>{641, 481, 640, 480}, {3, 3, 2, 2}, {1, 1, 2, 2}, {5, 2, 4, 2}}) {
    for (SourceLayout layout : {SourceLayout::yuyv, SourceLayout::uyvy, SourceLayout::nv12, SourceLayout::i420,
                                SourceLayout::bgrx, SourceLayout::rgbx}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " layout " << static_cast<int>(layout));
      std::vector<std::vector<uint8_t>> data;
      std::vector<const uint8_t*> planes;
      std::vector<int> strides;
      for (int i = 0; i < sourcePlaneCount(layout); ++i) {
        const int row = sourceRowBytes(layout, i, w);
        std::vector<uint8_t> plane(static_cast<size_t>(row) * sourcePlaneRows(layout, i, h));
        for (size_t b = 0; b < plane.size(); ++b) {
          const size_t at = b % static_cast<size_t>(row);
          switch (layout) {
            case SourceLayout::yuyv: plane[b] = static_cast<uint8_t>(at % 2 == 0 ? v.y : at % 4 == 1 ? v.cb : v.cr); break;
            case SourceLayout::uyvy: plane[b] = static_cast<uint8_t>(at % 2 == 1 ? v.y : at % 4 == 0 ? v.cb : v.cr); break;
            case SourceLayout::nv12: plane[b] = static_cast<uint8_t>(i == 0 ? v.y : at % 2 == 0 ? v.cb : v.cr); break;
            case SourceLayout::i420: plane[b] = static_cast<uint8_t>(i == 0 ? v.y : i == 1 ? v.cb : v.cr); break;
            case SourceLayout::bgrx: plane[b] = static_cast<uint8_t>(at % 4 == 3 ? 0 : rgb[2 - at % 4]); break;
            case SourceLayout::rgbx: plane[b] = static_cast<uint8_t>(at % 4 == 3 ? 0 : rgb[at % 4]); break;
          }
        }
        data.push_back(std::move(plane));
        planes.push_back(data.back().data());
        strides.push_back(row);
      }
      Nv12Converter converter(fw, fh);
      converter.convert(planes.data(), strides.data(), layout, w, h);
      EXPECT_EQ(converter.placed(), (FrameArea{0, 0, fw, fh}));
      const Ycc want = bt709(rgb[0], rgb[1], rgb[2]);
      for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x) {
          const Ycc got = at(converter, x, y);
          ASSERT_NEAR(got.y, want.y, 3) << x << "," << y;
          ASSERT_NEAR(got.cb, want.cb, 3) << x << "," << y;
          ASSERT_NEAR(got.cr, want.cr, 3) << x << "," << y;
        }
    }
  }
}

TEST(Nv12Converter, RefusesSizesThatNv12CannotHold) {
  EXPECT_THROW(Nv12Converter(63, 32), std::exception);
  EXPECT_THROW(Nv12Converter(0, 0), std::exception);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

/// Whether two frames hold the same NV12 bytes where a picture can land.
::testing::AssertionResult sameFrame(const Nv12Converter& a, const Nv12Converter& b) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const size_t at = static_cast<size_t>(y) * a.stride() + x, bt = static_cast<size_t>(y) * b.stride() + x;
      if (a.luma()[at] != b.luma()[bt]) return ::testing::AssertionFailure() << "luma differs at " << x << "," << y;
      if (y < a.height() / 2 && a.chroma()[at] != b.chroma()[bt])
        return ::testing::AssertionFailure() << "chroma differs at byte " << x << " of row " << y;
    }
  return ::testing::AssertionSuccess();
}

TEST(ChangedAreaConverter, MovingContentComesOutAsAWholeConversionOfEachPicture) {
  // Three whole columns and a narrow one of 16 pixels; three whole bands and
  // a short one of 8 rows. Noise underneath, so that any pixel converted
  // from a neighbour's values shows.
  const int w = 400, h = 200;
  std::mt19937 random(7);
  std::vector<uint8_t> noise(static_cast<size_t>(w) * h * 4);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  auto paint = [&](std::vector<uint8_t>& picture, int x0, int y0, int bw, int bh, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = std::max(0, y0); y < std::min(h, y0 + bh); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x0 + bw); ++x) {
        uint8_t* p = &picture[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
      }
  };
  // Each picture: a full-height bar crossing at 37 pixels a picture (odd
  // edges, across column edges), a block going down and right across band
  // edges, and now and then the same picture again or a wholly new one.
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 14; ++i) {
    if (i == 5 || i == 9) {
      pictures.push_back(pictures.back());
      continue;
    }
    if (i == 11) {
      for (auto& b : noise) b = static_cast<uint8_t>(random());
    }
    auto picture = noise;
    paint(picture, i * 37 - 20, 0, 41, h, 0, 34, 255);
    paint(picture, 3 + i * 29, 1 + i * 15, 23, 19, static_cast<uint8_t>(i * 17), 200, 9);
    pictures.push_back(std::move(picture));
  }

  ChangedAreaConverter changed(w, h);
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    Nv12Converter whole(w, h);
    whole.convert(pictures[i].data(), w * 4, w, h);
    const bool same = i > 0 && pictures[i] == pictures[i - 1];
    EXPECT_EQ(changed.update(pictures[i].data(), w * 4, w, h), !same);
    EXPECT_TRUE(sameFrame(changed.frame(), whole));
    if (i == 0) {
      ASSERT_TRUE(changed.frame().convertsRowsAlone(w, h));
    }
  }

  // A scaled picture is converted whole, every time.
  ChangedAreaConverter scaled(200, 100);
  EXPECT_TRUE(scaled.update(pictures[0].data(), w * 4, w, h));
  EXPECT_TRUE(scaled.update(pictures[0].data(), w * 4, w, h));
  Nv12Converter whole(200, 100);
  whole.convert(pictures[0].data(), w * 4, w, h);
  EXPECT_TRUE(sameFrame(scaled.frame(), whole));
}

TEST(ChangedAreaConverter, WhereTheSourceSaysWhatChangedOnlyThoseTilesAreComparedAndConverted) {
  // 400 x 200 of noise: a bar crossing it, each picture told the box of where
  // the bar was and is (a screen cast's damage), comes out as a whole
  // conversion; a change outside the box told is not looked for.
  const int w = 400, h = 200;
  std::mt19937 random(11);
  std::vector<uint8_t> noise(static_cast<size_t>(w) * h * 4);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  auto withBar = [&](int x0) {
    auto picture = noise;
    for (int y = 0; y < h; ++y)
      for (int x = std::max(0, x0); x < std::min(w, x0 + 41); ++x) picture[(static_cast<size_t>(y) * w + x) * 4] = 7;
    return picture;
  };
  ChangedAreaConverter changed(w, h);
  ASSERT_TRUE(changed.update(noise.data(), w * 4, w, h, FrameArea{0, 0, 0, 0}));  // the first is whole
  int was = 0;
  for (int step = 1; step < 8; ++step) {
    SCOPED_TRACE(step);
    const int x = step * 53 - 30;
    const auto picture = withBar(x);
    const int from = std::max(0, std::min(was, x)), to = std::min(w, std::max(was, x) + 41);
    EXPECT_TRUE(changed.update(picture.data(), w * 4, w, h, FrameArea{from, 0, to - from, h}));
    Nv12Converter whole(w, h);
    whole.convert(picture.data(), w * 4, w, h);
    EXPECT_TRUE(sameFrame(changed.frame(), whole));
    was = std::max(0, x);
  }
  // A change the source does not tell of stays unseen until it does.
  const auto last = withBar(was);
  auto told = last, untold = last;
  for (int y = 150; y < 160; ++y) {
    told[(static_cast<size_t>(y) * w + 10) * 4 + 1] ^= 0xff;
    untold[(static_cast<size_t>(y) * w + 10) * 4 + 1] ^= 0xff;
    untold[(static_cast<size_t>(y) * w + 390) * 4 + 2] ^= 0xff;
  }
  EXPECT_TRUE(changed.update(untold.data(), w * 4, w, h, FrameArea{0, 140, 20, 30}));
  Nv12Converter expected(w, h);
  expected.convert(told.data(), w * 4, w, h);
  EXPECT_TRUE(sameFrame(changed.frame(), expected));
  EXPECT_FALSE(changed.update(untold.data(), w * 4, w, h, FrameArea{0, 0, 0, 0}));
  EXPECT_TRUE(changed.update(untold.data(), w * 4, w, h, FrameArea{0, 0, w, h}));
  expected.convert(untold.data(), w * 4, w, h);
  EXPECT_TRUE(sameFrame(changed.frame(), expected));
}

}  // namespace
}  // namespace vorn

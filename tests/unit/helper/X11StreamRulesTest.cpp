// The stream's rules without a server: where pictures land in the encoded
// frame, window content inside a top-level, damage bookkeeping, and the
// NV12 conversion's colours and black bars.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ffmpeg/Nv12Converter.hpp"
#include "x11/X11StreamRules.hpp"

namespace vorn::x11 {

void PrintTo(const PixelRect& r, std::ostream* os) { *os << "{" << r.x << "," << r.y << " " << r.w << "x" << r.h << "}"; }

namespace {

TEST(X11StreamRules, FitRectKeepsTheAspectCentredOnEvenAlignedPixels) {
  struct Case {
    int srcW, srcH, dstW, dstH;
    PixelRect want;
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
    const PixelRect r = fitRect(c.srcW, c.srcH, c.dstW, c.dstH);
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

TEST(X11StreamRules, ChangedRowsWidenToWholeBands) {
  struct Case {
    int top, bottom, height;
    RowSpan want;
  };
  const Case cases[] = {
      {70, 80, 1080, {64, 64}},     // inside one band
      {60, 70, 1080, {0, 128}},     // across a band edge
      {1070, 1080, 1080, {1024, 56}},  // the short last band
      {0, 1080, 1080, {0, 1080}},   // everything
      {10, 900, 1080, {0, 1080}},   // most of it: one pass is cheaper
      {-20, 5, 1080, {0, 64}},      // clipped to the picture
      {50, 50, 1080, {0, 0}},       // nothing changed
      {3, 9, 40, {0, 40}},          // a picture of less than a band
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << c.top << " to " << c.bottom << " of " << c.height);
    const RowSpan r = bandsCovering(c.top, c.bottom, c.height, 64);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.rows, c.want.rows);
  }
}

TEST(X11StreamRules, WindowContentIsTheFrameInsideItsTopLevel) {
  // A client-side-decorated window: 20 px of shadow around a 400 x 300 frame.
  const PixelRect top{100, 50, 440, 340};
  const Insets shadow = insetsOf({120, 70, 400, 300}, top);
  EXPECT_EQ(shadow, (Insets{20, 20, 20, 20}));
  EXPECT_EQ(contentOf(440, 340, shadow), (PixelRect{20, 20, 400, 300}));
  // The window grew: the shadows stay, the content grows with it.
  EXPECT_EQ(contentOf(640, 480, shadow), (PixelRect{20, 20, 600, 440}));
  // Shrunk below its shadows: the whole top-level rather than nothing.
  EXPECT_EQ(contentOf(30, 30, shadow), (PixelRect{0, 0, 30, 30}));
  // A frame that moved since it was listed (not inside the top-level) or
  // that is the top-level itself leaves no insets.
  EXPECT_EQ(insetsOf({500, 500, 400, 300}, top), Insets{});
  EXPECT_EQ(insetsOf(top, top), Insets{});
}

TEST(X11StreamRules, DamageBookTakesTheFirstPictureAndThenOnlyChangesOfTheWatchedPart) {
  const PixelRect watched{100, 100, 200, 100};
  DamageBook book;
  auto look = book.look(watched);
  EXPECT_TRUE(look.changed) << "the first picture is always taken";
  EXPECT_FALSE(look.resetServer);

  look = book.look(watched);
  EXPECT_FALSE(look.changed) << "nothing reported: idle";
  EXPECT_FALSE(look.resetServer);

  book.add({0, 0, 50, 50});  // elsewhere on the screen
  look = book.look(watched);
  EXPECT_FALSE(look.changed);
  EXPECT_TRUE(look.resetServer) << "any report must reset the server's box, or damage inside it goes unreported";

  book.add({300, 100, 10, 10});  // touches the edge only
  EXPECT_FALSE(book.look(watched).changed);

  book.add({299, 199, 10, 10});  // one pixel inside
  EXPECT_TRUE(book.pending(watched));
  EXPECT_TRUE(book.pending(watched)) << "pending forgets nothing";
  EXPECT_FALSE(book.pending({0, 0, 50, 50})) << "not where it was watched";
  EXPECT_TRUE(book.look(watched).changed);
  EXPECT_FALSE(book.pending(watched));
  EXPECT_FALSE(book.look(watched).changed) << "a look forgets what it saw";

  // Two boxes on either side grow into one that spans the watched part: a
  // bounding box cannot tell, so it counts as a change.
  book.add({0, 120, 10, 10});
  book.add({400, 120, 10, 10});
  EXPECT_TRUE(book.look(watched).changed);

  book.add({});  // an empty report still asks for a reset
  look = book.look(watched);
  EXPECT_FALSE(look.changed);
  EXPECT_TRUE(look.resetServer);

  book.markAll();
  EXPECT_TRUE(book.look(watched).changed);
}

// ---- NV12 conversion ----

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

TEST(Nv12Converter, ASourceOfOtherAspectGetsBlackBarsThatAFollowingSourceClears) {
  Nv12Converter converter(64, 64);
  ASSERT_EQ(converter.stride() % 16, 0);
  const auto wide = solid(100, 50, 255, 255, 255);
  converter.convert(wide.data(), 100 * 4, 100, 50);
  EXPECT_EQ(converter.placed(), (PixelRect{0, 16, 64, 32}));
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
  EXPECT_EQ(converter.placed(), (PixelRect{32, 0, 16, 64}));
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
  for (RowSpan span : {bandsCovering(80, 100, h, Nv12Converter::kBandRows),
                       bandsCovering(194, 198, h, Nv12Converter::kBandRows)}) {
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

TEST(Nv12Converter, RefusesSizesThatNv12CannotHold) {
  EXPECT_THROW(Nv12Converter(63, 32), std::exception);
  EXPECT_THROW(Nv12Converter(0, 0), std::exception);
}

}  // namespace
}  // namespace vorn::x11

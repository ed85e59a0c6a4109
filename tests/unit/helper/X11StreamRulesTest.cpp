// The stream's rules without a server: where pictures land in the encoded
// frame, window content inside a top-level, damage bookkeeping, and the
// NV12 conversion's colours and black bars.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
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

// A screen that changes all the time, ticks on a grid of half a frame that
// wake late by up to `maxLateNs`, pictures that take up to `maxWorkNs`, and
// a consumer that takes the latest finished picture at each frame. For every
// tick: how many ticks until a picture was taken, and when the change it saw
// first reached a frame.
struct TimingRun {
  int longestWait = 0;           // in ticks, 1: the tick that saw the change took it
  uint64_t longestReachNs = 0;   // from the tick that saw a change to the frame that showed it
  int pictures = 0, frames = 0;  // pictures taken, frames used
};

TimingRun runTiming(uint64_t seed, uint64_t maxLateNs, uint64_t maxWorkNs, bool staleUses) {
  constexpr uint64_t kFrameNs = 33'333'333, kTickNs = kFrameNs / 2;
  std::mt19937_64 rng(seed);
  auto upTo = [&](uint64_t n) { return n ? std::uniform_int_distribution<uint64_t>(0, n)(rng) : 0; };
  const uint64_t framePhase = upTo(kFrameNs), tickPhase = upTo(kTickNs);
  auto useAfter = [&](uint64_t t) { return t < framePhase ? framePhase : framePhase + ((t - framePhase) / kFrameNs + 1) * kFrameNs; };

  PictureTiming timing(kTickNs);
  TimingRun run;
  std::vector<uint64_t> seen;  // ticks that saw a change not yet in a picture
  struct Done {
    uint64_t finished;
    std::vector<uint64_t> shows;
  };
  std::vector<Done> done;
  uint64_t grid = kFrameNs + tickPhase;
  int waiting = 0;
  for (int i = 0; i < 3000; ++i) {
    const uint64_t now = grid + upTo(maxLateNs);
    // The consumer's word may lag behind: a use that has already gone by.
    const uint64_t use = staleUses && upTo(4) == 0 ? useAfter(now) - kFrameNs : useAfter(now);
    if (waiting++ == 0) seen.push_back(now);
    uint64_t end = now;
    if (!timing.defer(now, grid + kTickNs, use)) {
      const uint64_t work = upTo(maxWorkNs);
      timing.noteWork(work);
      end = now + work;
      done.push_back({end, std::exchange(seen, {})});
      ++run.pictures;
    }
    run.longestWait = std::max(run.longestWait, waiting);
    if (seen.empty()) waiting = 0;
    // Ticks keep their grid; one that ran late is not made up for.
    grid += kTickNs;
    while (grid <= end) grid += kTickNs;
  }
  // Each frame shows the latest picture finished by its use.
  size_t shown = 0;
  for (uint64_t use = useAfter(kFrameNs); use < grid; use += kFrameNs, ++run.frames) {
    while (shown < done.size() && done[shown].finished <= use) {
      for (uint64_t t : done[shown].shows) run.longestReachNs = std::max(run.longestReachNs, use - t);
      ++shown;
    }
  }
  return run;
}

TEST(X11StreamRules, AChangeLeftToTheNextTickIsTakenThere) {
  constexpr uint64_t kMs = 1'000'000, kFrameNs = 33'333'333;
  struct Case {
    const char* what;
    uint64_t maxLateNs, maxWorkNs;
    bool staleUses;
  };
  // Late wake-ups and work that together stay within half a frame: every
  // change reaches a frame within two frame intervals.
  const Case timely[] = {
      {"on time, quick pictures", 0, 3 * kMs, false},
      {"8 ms timer slack", 8 * kMs, 6 * kMs, false},
      {"late and slow", 10 * kMs, 6 * kMs, true},
      {"slow pictures", 1 * kMs, 15 * kMs, false},
  };
  for (const auto& c : timely) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
      const TimingRun run = runTiming(seed, c.maxLateNs, c.maxWorkNs, c.staleUses);
      EXPECT_LE(run.longestWait, 2);
      EXPECT_LE(run.longestReachNs, 2 * kFrameNs);
      // Leaving pictures out is the point: about one picture a frame.
      if (!c.staleUses && c.maxLateNs == 0) {
        EXPECT_LT(run.pictures, run.frames * 5 / 4);
      }
    }
  }
  // However late ticks wake, the second tick that sees a change takes it.
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "very late ticks, seed " << seed);
    EXPECT_LE(runTiming(seed, 3 * kFrameNs, 40 * kMs, true).longestWait, 2);
  }
}

TEST(X11StreamRules, PictureTimingTakesAChangeWhoseUseIsUnknownOrGone) {
  PictureTiming timing(16'666'666);
  EXPECT_FALSE(timing.defer(1'000'000'000, 1'016'666'666, 0));
  EXPECT_FALSE(timing.defer(1'000'000'000, 1'016'666'666, 999'000'000));
  // Well before the use, with the next tick in time for it: left to that tick,
  // which takes it even when it finds itself too early again.
  EXPECT_TRUE(timing.defer(1'000'000'000, 1'016'666'666, 1'060'000'000));
  EXPECT_FALSE(timing.defer(1'016'666'666, 1'033'333'333, 1'060'000'000));
  // A tick that found nothing new hands nothing over.
  EXPECT_TRUE(timing.defer(1'000'000'000, 1'016'666'666, 1'060'000'000));
  timing.settled();
  EXPECT_TRUE(timing.defer(1'000'000'000, 1'016'666'666, 1'060'000'000));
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

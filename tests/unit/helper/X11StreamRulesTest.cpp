// The stream's rules without a server: window content inside a top-level,
// changed bands, the timing of pictures and damage bookkeeping.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "x11/X11StreamRules.hpp"

namespace vorn::x11 {

void PrintTo(const PixelRect& r, std::ostream* os) { *os << "{" << r.x << "," << r.y << " " << r.w << "x" << r.h << "}"; }

namespace {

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

}  // namespace
}  // namespace vorn::x11

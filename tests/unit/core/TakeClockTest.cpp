#include "vorn/core/TakeClock.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(TakeClock, BeforeStartThereIsNoTakeTime) {
  TakeClock clock;
  EXPECT_FALSE(clock.takeNs(5).has_value());
  EXPECT_EQ(clock.elapsedNs(5), 0u);
  clock.pause(3);  // pause before start does nothing
  EXPECT_FALSE(clock.isPaused());
  clock.start(100);
  EXPECT_EQ(clock.takeNs(100), 0u);
  EXPECT_FALSE(clock.takeNs(99).has_value());
  clock.start(200);  // the first start wins
  EXPECT_EQ(clock.takeNs(150), 50u);
}

TEST(TakeClock, PausesDoNotCount) {
  TakeClock clock;
  clock.start(0);
  clock.pause(10);
  clock.pause(15);  // the first pause instant stays
  EXPECT_FALSE(clock.takeNs(20).has_value());
  EXPECT_EQ(clock.elapsedNs(25), 10u);
  clock.resume(30);
  EXPECT_EQ(clock.takeNs(40), 20u);
  EXPECT_EQ(clock.elapsedNs(40), 20u);
  clock.resume(50);  // not paused: nothing
  EXPECT_EQ(clock.takeNs(60), 40u);
}

TEST(TakeClock, ResumeBeforeThePauseInstantAddsNothing) {
  TakeClock clock;
  clock.start(0);
  clock.pause(100);
  clock.resume(50);
  EXPECT_EQ(clock.takeNs(200), 200u);
}

TEST(FrameCounts, WorkedValues) {
  // A frame is complete half a frame after its instant: frame 0 at 1/60 s
  // of a 30 fps take.
  struct Case {
    uint64_t elapsedNs;
    int64_t fps, complete, atStop;
  };
  const Case cases[] = {
      {0, 30, 0, 1},           {16'666'666, 30, 0, 1},       {16'666'667, 30, 1, 1},
      {49'999'999, 30, 1, 2},  {50'000'000, 30, 2, 2},       {1'000'000'000, 30, 30, 30},
      {1'500'000'000, 30, 45, 45}, {1'000'000'000, 60, 60, 60}, {10'500'000'000, 30, 315, 315},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framesComplete(c.elapsedNs, c.fps), c.complete) << c.elapsedNs << " ns at " << c.fps;
    EXPECT_EQ(framesAtStop(c.elapsedNs, c.fps), c.atStop) << c.elapsedNs << " ns at " << c.fps;
  }
}

TEST(FrameCounts, TheNextFrameAndTheTickThatTakesIt) {
  struct Next {
    uint64_t elapsedNs;
    int64_t fps;
    uint64_t until;
  };
  const Next next[] = {
      {0, 30, 16'666'667},             {20'000'000, 30, 30'000'000},  {50'000'000, 30, 33'333'334},
      {1'000'000'000, 30, 16'666'667}, {1'000'000'000, 60, 8'333'334}, {999'999'999, 1, 500'000'001},
  };
  for (const auto& c : next)
    EXPECT_EQ(untilNextCompleteNs(c.elapsedNs, c.fps), c.until) << c.elapsedNs << " at " << c.fps;
  struct Tick {
    uint64_t instant, grid, period, tick;
  };
  const Tick ticks[] = {
      {100, 100, 10, 100}, {101, 100, 10, 110}, {110, 100, 10, 110}, {50, 100, 10, 100}, {33'333'334, 0, 16'666'666, 49'999'998},
      {7, 3, 0, 7},  // no period: the instant itself
  };
  for (const auto& c : ticks) EXPECT_EQ(tickAtOrAfter(c.instant, c.grid, c.period), c.tick) << c.instant;
}

}  // namespace
}  // namespace vorn

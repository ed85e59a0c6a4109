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
  struct Case {
    uint64_t elapsedNs;
    int64_t fps, due, atStop;
  };
  const Case cases[] = {
      {0, 30, 1, 1},          {33'333'333, 30, 1, 1},   {33'333'334, 30, 2, 2},
      {1'000'000'000, 30, 31, 30}, {1'500'000'000, 30, 46, 45}, {0, 60, 1, 1},
      {1'000'000'000, 60, 61, 60}, {10'500'000'000, 30, 316, 315},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framesDue(c.elapsedNs, c.fps), c.due) << c.elapsedNs << " ns at " << c.fps;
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
      {0, 30, 33'333'334},           {20'000'000, 30, 13'333'334},    {33'333'334, 30, 33'333'333},
      {1'000'000'000, 30, 33'333'334}, {1'000'000'000, 60, 16'666'667}, {999'999'999, 1, 1},
  };
  for (const auto& c : next) EXPECT_EQ(untilNextFrameNs(c.elapsedNs, c.fps), c.until) << c.elapsedNs << " at " << c.fps;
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

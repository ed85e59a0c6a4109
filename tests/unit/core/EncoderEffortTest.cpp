#include "vorn/core/EncoderEffort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace vorn {
namespace {

constexpr EffortLimits kLimits{3, 8, 60};

// An encoder whose work per frame shrinks with each effort step and which is
// given `speed(frame)` units of work per frame interval; a dropped frame
// costs it nothing. One frame falls due per interval.
struct Loaded {
  std::array<double, 3> cost{1.5, 1.0, 0.7};
  EncoderEffort effort;
  std::vector<EncoderEffort> after;  // per written frame
  std::vector<bool> dropped;         // per written frame
  int64_t mostLate = 0;

  void go(int64_t frames, const std::function<double(int64_t)>& speed) {
    double budget = 0;
    int64_t due = static_cast<int64_t>(after.size());
    for (int64_t i = 0; i < frames; ++i) {
      ++due;
      budget = std::min(budget + speed(due), 4.0);
      for (;;) {
        const auto frame = static_cast<int64_t>(after.size());
        if (frame >= due) break;
        const bool drop = dropsFrame(effort, frame);
        const double need = drop ? 0 : cost[static_cast<size_t>(effort.step)];
        if (budget < need) break;
        budget -= need;
        mostLate = std::max(mostLate, due - frame - 1);
        effort = nextEffort(effort, due - frame - 1, kLimits);
        after.push_back(effort);
        dropped.push_back(drop);
      }
    }
  }
};

TEST(EncoderEffort, AStallTheQueueHidesChangesNothing) {
  Loaded run;
  run.go(300, [](int64_t due) { return due >= 100 && due < 106 ? 0.0 : 2.0; });
  EXPECT_GE(run.mostLate, 5);
  EXPECT_LT(run.mostLate, kLimits.queueFrames);
  for (const EncoderEffort& e : run.after) {
    ASSERT_EQ(e.step, 0);
    ASSERT_EQ(e.drops, 0);
  }
  EXPECT_EQ(std::count(run.dropped.begin(), run.dropped.end(), true), 0);
}

TEST(EncoderEffort, ALongOverloadLowersEffortFirstThenDropsEvenlyAndRecovers) {
  Loaded run;
  // Too slow even at the least effort for 20 s, then plenty of room.
  run.go(600, [](int64_t) { return 0.6; });
  const size_t slowEnd = run.after.size();
  run.go(1200, [](int64_t) { return 2.0; });

  // Effort goes down a step at a time, to the least, before any drop.
  int lastStep = 0;
  size_t firstDrop = run.after.size();
  for (size_t i = 0; i < slowEnd; ++i) {
    EXPECT_LE(run.after[i].step - lastStep, 1);
    lastStep = run.after[i].step;
    if (run.after[i].drops > 0 && firstDrop == run.after.size()) firstDrop = i;
  }
  ASSERT_LT(firstDrop, slowEnd);
  EXPECT_EQ(run.after[firstDrop].step, kLimits.steps - 1);
  // The drops let the encoder keep up: lateness stays within a few queues.
  EXPECT_LE(run.mostLate, 3 * kLimits.queueFrames);
  // Never two dropped frames in a row, and every few frames at least one new.
  for (size_t i = 1; i < run.dropped.size(); ++i) ASSERT_FALSE(run.dropped[i] && run.dropped[i - 1]) << i;
  EXPECT_GT(std::count(run.dropped.begin(), run.dropped.begin() + static_cast<ptrdiff_t>(slowEnd), true), 0);

  // With room again, drops go first, then effort comes back to the full one.
  const EncoderEffort& end = run.after.back();
  EXPECT_EQ(end.step, 0);
  EXPECT_EQ(end.drops, 0);
  bool stepRaisedWithDrops = false;
  for (size_t i = slowEnd + 1; i < run.after.size(); ++i)
    if (run.after[i].step < run.after[i - 1].step && run.after[i].drops > 0) stepRaisedWithDrops = true;
  EXPECT_FALSE(stepRaisedWithDrops);
}

TEST(EncoderEffort, ALoadBetweenTwoStepsDoesNotFlap) {
  Loaded run;
  // Enough for the middle step, not for the full effort, for a minute.
  run.go(1800, [](int64_t) { return 1.2; });
  // Each try at the full effort waits longer than the one before, up to a
  // limit.
  std::vector<size_t> raises;
  for (size_t i = 1; i < run.after.size(); ++i)
    if (run.after[i].step < run.after[i - 1].step) raises.push_back(i);
  ASSERT_GE(raises.size(), 3u);
  EXPECT_LE(raises.size(), 6u);
  for (size_t i = 2; i < raises.size(); ++i) EXPECT_GE(raises[i] - raises[i - 1], raises[i - 1] - raises[i - 2]);
  EXPECT_EQ(std::count(run.dropped.begin(), run.dropped.end(), true), 0);
}

TEST(EncoderEffort, DropLadderDropsEvenlyAndNeverTwoInARow) {
  EXPECT_EQ(dropInterval(0), 0);
  for (int rung = 1; rung <= mostDrops(); ++rung) {
    EncoderEffort e;
    e.drops = rung;
    const int64_t every = dropInterval(rung);
    ASSERT_GE(every, 2);
    int64_t count = 0;
    for (int64_t f = 0; f < every * 10; ++f) {
      if (dropsFrame(e, f)) {
        ++count;
        EXPECT_FALSE(dropsFrame(e, f + 1));
      }
    }
    EXPECT_EQ(count, 10) << rung;
    if (rung > 1) {
      EXPECT_LT(every, dropInterval(rung - 1));
    }
  }
  EXPECT_EQ(dropInterval(mostDrops() + 3), dropInterval(mostDrops()));
}

TEST(EncoderEffort, AnEncoderOfOneSettingGoesStraightToDrops) {
  EncoderEffort e;
  const EffortLimits one{1, 4, 30};
  for (int i = 0; i < 4; ++i) e = nextEffort(e, 10, one);
  EXPECT_EQ(e.step, 0);
  EXPECT_EQ(e.drops, 1);
}

}  // namespace
}  // namespace vorn

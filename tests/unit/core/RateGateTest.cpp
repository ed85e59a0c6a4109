#include "vorn/core/RateGate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace vorn {
namespace {

constexpr uint64_t kMs = 1'000'000;

TEST(RateGate, IntervalFromRate) {
  struct Case {
    int64_t perSecond;
    uint64_t intervalNs;
  };
  const Case cases[] = {
      {30, 33'333'333},  {15, 66'666'666},          {7, 142'857'142},
      {2, 500'000'000},  {1, 1'000'000'000},        {0, 1'000'000'000},
      {-5, 1'000'000'000}, {std::numeric_limits<int64_t>::min(), 1'000'000'000},
      {1'000'000'000, 1}, {1'000'000'001, 0},       {2'000'000'000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RateGate(c.perSecond).intervalNs(), c.intervalNs) << c.perSecond;
}

struct Step {
  uint64_t nowNs;
  bool admitted;
};

void expectSteps(RateGate& gate, std::initializer_list<Step> steps) {
  for (const auto& s : steps) EXPECT_EQ(gate.admit(s.nowNs), s.admitted) << "at " << s.nowNs << " ns";
}

TEST(RateGate, AdmitsAtMostOnePerInterval) {
  RateGate gate(30);
  expectSteps(gate, {{0, true}, {20 * kMs, false}, {33'333'333, true}, {40 * kMs, false}, {66'666'666, true}});
}

TEST(RateGate, FirstInstantIsAdmittedWhateverItsValue) {
  for (uint64_t first : {uint64_t{0}, uint64_t{7}, std::numeric_limits<uint64_t>::max()}) {
    RateGate gate(30);
    EXPECT_TRUE(gate.admit(first)) << first;
  }
}

TEST(RateGate, EarlierInstantsAreRefusedUntilTheIntervalHasPassed) {
  RateGate gate(30);
  expectSteps(gate, {{100 * kMs, true}, {50 * kMs, false}, {120 * kMs, false}, {133'333'332, false},
                     {133'333'333, true}});
  // A zero interval admits equal and later instants but still no earlier ones.
  RateGate fast(2'000'000'000);
  expectSteps(fast, {{10, true}, {10, true}, {9, false}, {11, true}});
}

TEST(RateGate, ZeroAndNegativeRatesMeanOnePerSecond) {
  for (int64_t rate : {0, -5}) {
    RateGate gate(rate);
    expectSteps(gate, {{0, true}, {999'999'999, false}, {1'000'000'000, true}});
  }
}

TEST(RateGate, MarkRecordsWithoutTesting) {
  RateGate gate(30);
  gate.mark(100 * kMs);
  expectSteps(gate, {{110 * kMs, false}, {133'333'333, true}});
  gate.mark(50 * kMs);  // marking may move the last instant backwards
  expectSteps(gate, {{83'333'333, true}});
}

TEST(RateGate, InstantsNearTheTopOfTheRangeDoNotWrap) {
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  RateGate gate(1);
  expectSteps(gate, {{top - 10, true}, {5, false}, {top, false}});
}

std::optional<ScrollDelta> delta(double dx, double dy) { return ScrollDelta{dx, dy}; }

TEST(ScrollCoalescer, SumsHeldDeltasUntilTheGateOpens) {
  ScrollCoalescer c(15);
  EXPECT_EQ(c.add(0, -3, 0), delta(0, -3));
  EXPECT_FALSE(c.hasPending());
  EXPECT_EQ(c.add(0, -2, 30 * kMs), std::nullopt);
  EXPECT_EQ(c.add(1, -4, 50 * kMs), std::nullopt);
  EXPECT_TRUE(c.hasPending());
  EXPECT_EQ(c.pendingDx(), 1);
  EXPECT_EQ(c.pendingDy(), -6);
  EXPECT_EQ(c.flush(63 * kMs), std::nullopt);
  EXPECT_EQ(c.flush(96 * kMs), delta(1, -6));
  EXPECT_FALSE(c.hasPending());
  EXPECT_EQ(c.pendingDx(), 0);
  EXPECT_EQ(c.pendingDy(), 0);
  EXPECT_EQ(c.flush(500 * kMs), std::nullopt);
}

TEST(ScrollCoalescer, AnAddedZeroPairIsStillHandedOut) {
  ScrollCoalescer c(15);
  EXPECT_EQ(c.add(0, -1, 0), delta(0, -1));
  EXPECT_EQ(c.add(0, 0, 10 * kMs), std::nullopt);
  EXPECT_TRUE(c.hasPending());
  EXPECT_EQ(c.flush(70 * kMs), delta(0, 0));
  EXPECT_EQ(c.drain(), std::nullopt);
}

TEST(ScrollCoalescer, DrainLeavesTheGateAsItWas) {
  ScrollCoalescer c(15);
  EXPECT_EQ(c.add(2, 0, 0), delta(2, 0));
  EXPECT_EQ(c.add(3, 1, 10 * kMs), std::nullopt);
  EXPECT_EQ(c.drain(), delta(3, 1));
  EXPECT_FALSE(c.hasPending());
  EXPECT_EQ(c.drain(), std::nullopt);
  // Still 0 in the gate: 20 ms is refused, one interval after 0 is admitted.
  EXPECT_EQ(c.add(1, 1, 20 * kMs), std::nullopt);
  EXPECT_EQ(c.add(1, 1, 66'666'666), delta(2, 2));
}

TEST(ScrollCoalescer, FlushWithNothingPendingDoesNotRecordItsInstant) {
  ScrollCoalescer c(15);
  EXPECT_EQ(c.flush(0), std::nullopt);
  EXPECT_EQ(c.add(0, 5, 10 * kMs), delta(0, 5));  // a recorded 0 would refuse this
  EXPECT_EQ(c.flush(80 * kMs), std::nullopt);
  EXPECT_EQ(c.add(0, 1, 76'666'666), delta(0, 1));  // likewise for 80 ms
}

}  // namespace
}  // namespace vorn

#include "vorn/core/WindowLoss.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {

void PrintTo(const CaptureLossAction& a, std::ostream* os) {
  static const char* const names[] = {"probeAgain", "restart", "windowClosed", "giveUp"};
  *os << names[static_cast<int>(a.kind())] << "(" << a.afterMs() << ")";
}

namespace {

using D = WindowLossDecision;
using A = CaptureLossAction;

// listed, onScreen, appFrontmost, axDestroyed
constexpr WindowProbe kOpen{true, true, false, false};
constexpr WindowProbe kGone{false, false, false, false};
constexpr WindowProbe kListedDestroyedOff{true, false, false, true};
constexpr WindowProbe kListedDestroyedOn{true, true, false, true};
constexpr WindowProbe kUnlistedOnScreen{false, true, true, false};

TEST(WindowLoss, RestartDelays) {
  EXPECT_EQ(captureRestartDelaysMs, (std::array<int64_t, 3>{0, 500, 1000}));
}

TEST(WindowLoss, Decisions) {
  struct Case {
    std::vector<WindowProbe> probes;
    int64_t missesNeeded;
    D want;
  };
  const Case cases[] = {
      {{}, 2, D::probeAgain},
      {{kOpen}, 2, D::stillOpen},
      {{kOpen, kGone}, 2, D::probeAgain},
      {{kOpen, kGone, kGone}, 2, D::closed},
      {{kGone, kGone, kOpen}, 2, D::stillOpen},  // the run of misses is broken
      {{kListedDestroyedOff}, 2, D::closed},      // listed does not matter then
      {{kListedDestroyedOn}, 2, D::stillOpen},
      {{kGone}, 2, D::probeAgain},
      {{kGone}, 1, D::closed},
      {{kGone, kOpen, kGone}, 2, D::probeAgain},  // older misses are forgotten
      {{kUnlistedOnScreen, kUnlistedOnScreen}, 2, D::closed},
      {{kListedDestroyedOff, kOpen}, 2, D::stillOpen},
      {{kGone}, 0, D::closed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowLossDecision(c.probes, c.missesNeeded), c.want)
        << "probes " << c.probes.size() << ", misses needed " << c.missesNeeded;
}

TEST(WindowLoss, Actions) {
  const std::vector<WindowProbe> none, open{kOpen}, oneMiss{kOpen, kGone},
      closed{kOpen, kGone, kGone};
  struct Case {
    bool isWindowTake;
    const std::vector<WindowProbe>& probes;
    int64_t failedRestarts;
    A want;
  };
  const Case cases[] = {
      {true, none, 0, A::probeAgain(500)},
      {true, oneMiss, 7, A::probeAgain(500)},  // probing uses up no restarts
      {true, closed, 0, A::windowClosed()},
      {true, closed, 5, A::windowClosed()},  // the window is judged first
      {true, open, 0, A::restart(0)},
      {true, open, 1, A::restart(500)},
      {true, open, 2, A::restart(1000)},
      {true, open, 3, A::giveUp()},
      {false, closed, 0, A::restart(0)},  // probes are not consulted
      {false, none, 1, A::restart(500)},
      {false, closed, 2, A::restart(1000)},
      {false, open, 3, A::giveUp()},
      {false, none, 100, A::giveUp()},
      {false, none, -1, A::restart(0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(captureLossAction(c.isWindowTake, c.probes, c.failedRestarts), c.want)
        << "window " << c.isWindowTake << ", probes " << c.probes.size() << ", failed "
        << c.failedRestarts;
}

TEST(WindowLoss, ActionEquality) {
  EXPECT_EQ(A::restart(500), A::restart(500));
  EXPECT_NE(A::restart(500), A::restart(0));
  EXPECT_NE(A::restart(500), A::probeAgain(500));
  EXPECT_NE(A::windowClosed(), A::giveUp());
}

}  // namespace
}  // namespace vorn

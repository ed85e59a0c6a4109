#include "vorn/core/WindowLoss.hpp"

namespace vorn {

WindowLossDecision windowLossDecision(std::span<const WindowProbe> probes, int64_t missesNeeded) {
  if (probes.empty()) return WindowLossDecision::probeAgain;
  const WindowProbe& newest = probes.back();
  // The window list can lag behind a close; accessibility's word that the
  // element is gone, with the window off screen, settles it at once.
  if (!newest.onScreen && newest.axDestroyed) return WindowLossDecision::closed;
  if (newest.listed) return WindowLossDecision::stillOpen;
  int64_t misses = 0;
  for (auto it = probes.rbegin(); it != probes.rend() && !it->listed; ++it) ++misses;
  return misses < missesNeeded ? WindowLossDecision::probeAgain : WindowLossDecision::closed;
}

CaptureLossAction captureLossAction(bool isWindowTake, std::span<const WindowProbe> probes,
                                    int64_t failedRestarts) {
  if (isWindowTake) {
    // Two misses in a row: one alone may be the window list catching up.
    switch (windowLossDecision(probes, 2)) {
      case WindowLossDecision::closed: return CaptureLossAction::windowClosed();
      case WindowLossDecision::probeAgain: return CaptureLossAction::probeAgain(500);
      case WindowLossDecision::stillOpen: break;
    }
  }
  if (failedRestarts >= static_cast<int64_t>(captureRestartDelaysMs.size()))
    return CaptureLossAction::giveUp();
  // A count below zero cannot come from the recorder; read it as none failed.
  const auto index = static_cast<std::size_t>(failedRestarts < 0 ? 0 : failedRestarts);
  return CaptureLossAction::restart(captureRestartDelaysMs[index]);
}

}  // namespace vorn

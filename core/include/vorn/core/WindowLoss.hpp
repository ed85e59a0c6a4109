#pragma once
// What to do when the screen picture of a take goes away: whether the recorded
// window counts as closed, and after a stream loss whether to look again,
// restart the stream, end the take because its window closed, or give up.
#include <array>
#include <cstdint>
#include <span>

namespace vorn {

/// One observation of the recorded window.
struct WindowProbe {
  bool listed = false;        // the window list knows the window
  bool onScreen = false;      // the window list reports it on screen
  bool appFrontmost = false;  // its application is the frontmost one (not used to decide)
  bool axDestroyed = false;   // accessibility reported its element destroyed
  bool operator==(const WindowProbe&) const = default;
};

enum class WindowLossDecision { closed, stillOpen, probeAgain };

class CaptureLossAction {
 public:
  enum class Kind { probeAgain, restart, windowClosed, giveUp };

  static CaptureLossAction probeAgain(int64_t afterMs) { return {Kind::probeAgain, afterMs}; }
  static CaptureLossAction restart(int64_t afterMs) { return {Kind::restart, afterMs}; }
  static CaptureLossAction windowClosed() { return {Kind::windowClosed, 0}; }
  static CaptureLossAction giveUp() { return {Kind::giveUp, 0}; }

  Kind kind() const { return kind_; }
  /// Delay before the step; 0 for `windowClosed` and `giveUp`.
  int64_t afterMs() const { return afterMs_; }
  bool operator==(const CaptureLossAction&) const = default;

 private:
  CaptureLossAction(Kind kind, int64_t afterMs) : kind_(kind), afterMs_(afterMs) {}
  Kind kind_;
  int64_t afterMs_;
};

/// Delays before the first, second and third restart of one loss: the first
/// at once (most losses are a passing hiccup of the capture service), then
/// backing off to give a busy service room.
inline constexpr std::array<int64_t, 3> captureRestartDelaysMs{0, 500, 1000};

/// Whether a window counts as closed, from its probes (oldest first): closed at
/// once when the newest says off screen and destroyed, else closed once it has
/// been missing from the window list `missesNeeded` times in a row.
WindowLossDecision windowLossDecision(std::span<const WindowProbe> probes, int64_t missesNeeded);

/// The next step after a stream loss. A window take judges its window first,
/// so a closed window ends the take as such even after every restart failed.
CaptureLossAction captureLossAction(bool isWindowTake, std::span<const WindowProbe> probes,
                                    int64_t failedRestarts);

}  // namespace vorn

#pragma once
// A take's own time line: zero when the take starts, pauses not counted.
// Instants are host-clock (CLOCK_MONOTONIC) nanoseconds passed in by callers;
// the clock never reads time itself.
#include <cstdint>
#include <mutex>
#include <optional>

namespace vorn {

class TakeClock {
 public:
  bool isStarted() const;
  bool isPaused() const;
  void start(uint64_t atHostNs);   // the first start wins
  void pause(uint64_t atHostNs);   // ignored before start or while paused
  void resume(uint64_t atHostNs);  // ignored unless paused
  /// Take time of an instant; absent before the start, during a pause and
  /// before the origin (callers drop what they wanted to stamp).
  std::optional<uint64_t> takeNs(uint64_t atHostNs) const;
  /// Take time elapsed; stands still during a pause, 0 before the start.
  uint64_t elapsedNs(uint64_t atHostNs) const;

 private:
  mutable std::mutex lock_;
  std::optional<uint64_t> startNs_;
  uint64_t pausedTotalNs_ = 0;
  std::optional<uint64_t> pausedAtNs_;
};

/// Frames a finished video track holds for a take of that length (at least 1).
int64_t framesAtStop(uint64_t elapsedNs, int64_t fps);
/// Frames that are complete at the elapsed time. A frame shows the picture
/// read nearest its instant, so frame k takes the pictures read up to half a
/// frame after it, and is complete at (k + ½) / fps.
int64_t framesComplete(uint64_t elapsedNs, int64_t fps);
/// From `elapsedNs` to the instant at which the next frame is complete.
uint64_t untilNextCompleteNs(uint64_t elapsedNs, int64_t fps);
/// The first tick of a clock that ticks at `gridNs` + k × `periodNs` (k ≥ 0)
/// that is not before `instantNs`.
uint64_t tickAtOrAfter(uint64_t instantNs, uint64_t gridNs, uint64_t periodNs);

}  // namespace vorn

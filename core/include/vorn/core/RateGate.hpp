#pragma once
// Thinning of input events for the event log: a gate that admits at most a
// given number of instants per second, and a coalescer that sums scroll deltas
// and hands the sum out at the gate's pace, so that no scrolling distance is
// lost while lines are thinned. Instants are host-clock nanoseconds passed in
// by the caller; neither reads a clock. Plain values: no locking, owned by one
// queue.
#include <cstdint>
#include <optional>

namespace vorn {

class RateGate {
 public:
  /// A rate below 2 (0 and negative rates included) means one per second.
  explicit RateGate(int64_t perSecond);

  /// Least distance between two admitted instants; 0 above 10^9 per second.
  uint64_t intervalNs() const { return intervalNs_; }

  /// Admits the first instant ever, then any instant at least `intervalNs`
  /// after the last admitted one, and records it. An instant earlier than the
  /// last admitted one is refused.
  bool admit(uint64_t nowNs);

  /// Records an instant as the last admitted one without testing it.
  void mark(uint64_t nowNs) { lastNs_ = nowNs; }

 private:
  uint64_t intervalNs_;
  std::optional<uint64_t> lastNs_;
};

/// A scroll distance handed out by the coalescer.
struct ScrollDelta {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const ScrollDelta&, const ScrollDelta&) = default;
};

class ScrollCoalescer {
 public:
  explicit ScrollCoalescer(int64_t perSecond);

  double pendingDx() const { return pendingDx_; }
  double pendingDy() const { return pendingDy_; }
  /// True once a delta pair was added since the last hand-out, even a zero one.
  bool hasPending() const { return hasPending_; }

  /// Adds the deltas to the pending sum, then hands the whole sum out when
  /// the gate admits the instant; otherwise the sum stays pending.
  std::optional<ScrollDelta> add(double dx, double dy, uint64_t atNs);
  /// Hands a pending sum out when the gate admits the instant. With nothing
  /// pending the gate is not consulted, so the instant is not recorded.
  std::optional<ScrollDelta> flush(uint64_t atNs);
  /// Hands a pending sum out whatever the time, leaving the gate untouched.
  std::optional<ScrollDelta> drain();

 private:
  ScrollDelta takePending();

  RateGate gate_;
  double pendingDx_ = 0;
  double pendingDy_ = 0;
  bool hasPending_ = false;
};

}  // namespace vorn

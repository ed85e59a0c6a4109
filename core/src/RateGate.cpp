#include "vorn/core/RateGate.hpp"

namespace vorn {

namespace {
constexpr uint64_t kNsPerSecond = 1'000'000'000;
}

RateGate::RateGate(int64_t perSecond)
    : intervalNs_(kNsPerSecond / static_cast<uint64_t>(perSecond >= 2 ? perSecond : 1)) {}

bool RateGate::admit(uint64_t nowNs) {
  // Compared as a distance rather than as lastNs + intervalNs, so that an
  // instant near the top of the range cannot wrap the sum around.
  if (lastNs_ && (nowNs < *lastNs_ || nowNs - *lastNs_ < intervalNs_)) return false;
  lastNs_ = nowNs;
  return true;
}

ScrollCoalescer::ScrollCoalescer(int64_t perSecond) : gate_(perSecond) {}

ScrollDelta ScrollCoalescer::takePending() {
  ScrollDelta sum{pendingDx_, pendingDy_};
  pendingDx_ = 0;
  pendingDy_ = 0;
  hasPending_ = false;
  return sum;
}

std::optional<ScrollDelta> ScrollCoalescer::add(double dx, double dy, uint64_t atNs) {
  // The call's own deltas join the sum before the test, so the first add
  // after a quiet spell hands out exactly what it brought.
  pendingDx_ += dx;
  pendingDy_ += dy;
  hasPending_ = true;
  if (!gate_.admit(atNs)) return std::nullopt;
  return takePending();
}

std::optional<ScrollDelta> ScrollCoalescer::flush(uint64_t atNs) {
  if (!hasPending_ || !gate_.admit(atNs)) return std::nullopt;
  return takePending();
}

std::optional<ScrollDelta> ScrollCoalescer::drain() {
  if (!hasPending_) return std::nullopt;
  return takePending();
}

}  // namespace vorn

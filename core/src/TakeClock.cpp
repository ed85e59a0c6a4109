#include "vorn/core/TakeClock.hpp"

namespace vorn {

bool TakeClock::isStarted() const {
  std::lock_guard<std::mutex> g(lock_);
  return startNs_.has_value();
}

bool TakeClock::isPaused() const {
  std::lock_guard<std::mutex> g(lock_);
  return pausedAtNs_.has_value();
}

void TakeClock::start(uint64_t atHostNs) {
  std::lock_guard<std::mutex> g(lock_);
  if (!startNs_) startNs_ = atHostNs;
}

void TakeClock::pause(uint64_t atHostNs) {
  std::lock_guard<std::mutex> g(lock_);
  if (startNs_ && !pausedAtNs_) pausedAtNs_ = atHostNs;
}

void TakeClock::resume(uint64_t atHostNs) {
  std::lock_guard<std::mutex> g(lock_);
  if (!pausedAtNs_) return;
  if (atHostNs > *pausedAtNs_) pausedTotalNs_ += atHostNs - *pausedAtNs_;
  pausedAtNs_.reset();
}

std::optional<uint64_t> TakeClock::takeNs(uint64_t atHostNs) const {
  std::lock_guard<std::mutex> g(lock_);
  if (!startNs_ || pausedAtNs_) return std::nullopt;
  uint64_t origin = *startNs_ + pausedTotalNs_;
  if (atHostNs < origin) return std::nullopt;
  return atHostNs - origin;
}

uint64_t TakeClock::elapsedNs(uint64_t atHostNs) const {
  std::lock_guard<std::mutex> g(lock_);
  if (!startNs_) return 0;
  uint64_t origin = *startNs_ + pausedTotalNs_;
  uint64_t u = pausedAtNs_ ? *pausedAtNs_ : atHostNs;
  return u < origin ? 0 : u - origin;
}

int64_t framesComplete(uint64_t elapsedNs, int64_t fps) {
  // Frame k is complete once 2 × elapsed × fps reaches (2k + 1) × 10⁹.
  const uint64_t p = 2 * elapsedNs * static_cast<uint64_t>(fps);
  if (fps <= 0 || p < 1'000'000'000ULL) return 0;
  return static_cast<int64_t>((p - 1'000'000'000ULL) / 2'000'000'000ULL) + 1;
}

uint64_t untilNextCompleteNs(uint64_t elapsedNs, int64_t fps) {
  if (fps <= 0) return 0;
  const auto next = static_cast<uint64_t>(framesComplete(elapsedNs, fps));
  const uint64_t twice = 2 * static_cast<uint64_t>(fps);
  const uint64_t instant = ((2 * next + 1) * 1'000'000'000ULL + twice - 1) / twice;
  return instant - elapsedNs;
}

uint64_t tickAtOrAfter(uint64_t instantNs, uint64_t gridNs, uint64_t periodNs) {
  if (periodNs == 0) return instantNs;
  if (instantNs <= gridNs) return gridNs;
  return gridNs + (instantNs - gridNs + periodNs - 1) / periodNs * periodNs;
}

int64_t framesAtStop(uint64_t elapsedNs, int64_t fps) {
  uint64_t p = elapsedNs * static_cast<uint64_t>(fps);
  auto frames = static_cast<int64_t>((p + 999'999'999ULL) / 1'000'000'000ULL);
  return frames < 1 ? 1 : frames;
}

}  // namespace vorn

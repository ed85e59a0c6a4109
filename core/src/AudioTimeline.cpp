#include "vorn/core/AudioTimeline.hpp"

#include <algorithm>
#include <cmath>

namespace vorn {

int64_t AudioTimeline::at(double frames) const {
  // Whole frames exactly (frames × 10⁹ / rate without overflow for any take
  // length), the fraction the resampler holds as it is.
  const auto whole = static_cast<int64_t>(std::floor(frames));
  const double part = frames - static_cast<double>(whole);
  return *anchorNs_ + whole / sampleRate_ * 1'000'000'000 + whole % sampleRate_ * 1'000'000'000 / sampleRate_ +
         static_cast<int64_t>(std::llround(part * 1e9 / sampleRate_));
}

AudioTimeline::Steer AudioTimeline::measure(uint64_t measuredNs, double pendingFrames) {
  const auto measured = static_cast<int64_t>(measuredNs);
  const double landing = static_cast<double>(frames_) + std::max(pendingFrames, 0.0);
  if (!anchorNs_) {
    anchorNs_ = 0;  // `at` counts from it
    anchorNs_ = measured - at(landing);
    averagedNs_ = 0;
    drift_ = 0;
    landing_ = landing;
    return {};
  }
  const int64_t error = measured - at(landing);
  if (error > kJumpNs || error < -kJumpNs) {
    *anchorNs_ += error;
    averagedNs_ = 0;
    landing_ = landing;
    ++jumps_;
    return {};
  }
  averagedNs_ += (error - averagedNs_) / kAveragedBuffers;
  // Faster by the averaged distance over kSteerNs, plus what a steady drift
  // needs: the distance that stays, learnt slowly (a proportional and an
  // integral term).
  const double steerFrames = static_cast<double>(kSteerNs) * sampleRate_ / 1e9;
  const double proportional = static_cast<double>(averagedNs_) * sampleRate_ / 1e9 / steerFrames;
  const double since = std::max(landing - landing_, 0.0);
  landing_ = landing;
  drift_ = std::clamp(drift_ + proportional * since / (steerFrames * kDriftLearnedOver), -kMostRateChange,
                      kMostRateChange);
  const double change = std::clamp(proportional + drift_, -kMostRateChange, kMostRateChange);
  const auto over = static_cast<int64_t>(steerFrames);
  return {static_cast<int64_t>(std::llround(change * steerFrames)), over};
}

uint64_t AudioTimeline::stamp(int64_t frames) {
  if (!anchorNs_) anchorNs_ = 0;
  const int64_t start = at(static_cast<double>(frames_));
  frames_ += std::max<int64_t>(frames, 0);
  return static_cast<uint64_t>(std::max<int64_t>(start, 0));
}

}  // namespace vorn

#include "vorn/core/AudioTimeline.hpp"

#include <algorithm>

namespace vorn {

int64_t AudioTimeline::predicted() const {
  // frames × 10⁹ / rate without overflow for any take length (frames stay
  // below 2⁴³ for a day of audio at 48 kHz).
  return *anchorNs_ + frames_ / sampleRate_ * 1'000'000'000 + frames_ % sampleRate_ * 1'000'000'000 / sampleRate_;
}

uint64_t AudioTimeline::stamp(uint64_t measuredNs, int64_t frames) {
  const auto measured = static_cast<int64_t>(measuredNs);
  if (!anchorNs_) {
    anchorNs_ = measured;
    frames_ = 0;
  } else {
    const int64_t error = measured - predicted();
    if (error > kJumpNs || error < -kJumpNs) {
      anchorNs_ = measured;
      frames_ = 0;
      ++jumps_;
    } else {
      // An eighth of the error, so that one late reading moves little.
      *anchorNs_ += std::clamp(error / 8, -kSlewNs, kSlewNs);
    }
  }
  const int64_t at = predicted();
  frames_ += std::max<int64_t>(frames, 0);
  return static_cast<uint64_t>(std::max<int64_t>(at, 0));
}

}  // namespace vorn

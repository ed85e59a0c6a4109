#include "vorn/core/EncoderEffort.hpp"

#include <algorithm>
#include <array>

namespace vorn {

namespace {

// One frame in n shows its predecessor's picture again. Every other frame at
// most, so that a dropped frame is never next to another.
constexpr std::array<int64_t, 5> kDropLadder{0, 8, 4, 3, 2};

// Frames on time means at most this many due frames wait behind the one
// written: the frame clock ticks at twice the frame rate, so one is usual.
constexpr int64_t kOnTimeLate = 1;

// A raise taken back within its own calm period makes the next one wait this
// many times longer, up to kMostCalmFactor times the limit's.
constexpr int64_t kCalmGrowth = 2;
constexpr int64_t kMostCalmFactor = 8;

}  // namespace

int64_t dropInterval(int drops) {
  return kDropLadder[static_cast<size_t>(std::clamp(drops, 0, mostDrops()))];
}

int mostDrops() { return static_cast<int>(kDropLadder.size()) - 1; }

EncoderEffort nextEffort(const EncoderEffort& effort, int64_t lateFrames, const EffortLimits& limits) {
  EncoderEffort next = effort;
  const int lowest = std::max(1, limits.steps) - 1;
  const int64_t queue = std::max<int64_t>(1, limits.queueFrames);
  if (next.calmNeeded <= 0) next.calmNeeded = std::max<int64_t>(1, limits.calmFrames);
  ++next.sinceChange;

  // Behind by the whole queue: the encoder has been slower than the frames
  // for longer than the queue can hide. One notch down, then as long again
  // for the change to show before the next.
  if (lateFrames >= queue) {
    next.calm = 0;
    if (next.sinceChange < queue) return next;
    if (next.step >= lowest && next.drops >= mostDrops()) return next;
    if (next.raised && next.sinceChange < next.calmNeeded)
      next.calmNeeded = std::min(next.calmNeeded * kCalmGrowth, std::max<int64_t>(1, limits.calmFrames) * kMostCalmFactor);
    if (next.step < lowest) {
      ++next.step;
    } else {
      ++next.drops;
    }
    next.sinceChange = 0;
    next.raised = false;
    return next;
  }

  next.calm = lateFrames <= kOnTimeLate ? next.calm + 1 : 0;
  if (next.calm < next.calmNeeded || (next.step == 0 && next.drops == 0)) return next;
  // Room again: drops go first, then effort comes back, a notch at a time.
  // A raise that held makes the next one come sooner again.
  if (next.raised) next.calmNeeded = std::max(std::max<int64_t>(1, limits.calmFrames), next.calmNeeded / kCalmGrowth);
  if (next.drops > 0) {
    --next.drops;
  } else {
    --next.step;
  }
  next.calm = 0;
  next.sinceChange = 0;
  next.raised = true;
  return next;
}

bool dropsFrame(const EncoderEffort& effort, int64_t frame) {
  const int64_t every = dropInterval(effort.drops);
  return every > 0 && frame % every == every - 1;
}

}  // namespace vorn

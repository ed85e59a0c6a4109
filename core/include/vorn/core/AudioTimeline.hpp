#pragma once
// The capture instants of a stream of audio buffers. Each buffer's instant as
// measured (now minus the stream's latency) jitters by a millisecond or so,
// while the samples themselves are contiguous; the movie track takes a buffer
// that starts more than a millisecond into the previous one for a repeat and
// drops it. So the instants follow the sample count, and the measurements
// only steer them: a small slew each buffer for the drift between the audio
// device's clock and the host clock, and a jump when they part by more than
// a real gap (an overrun, a suspended source).
#include <cstdint>
#include <optional>

namespace vorn {

class AudioTimeline {
 public:
  /// Measurements further than this from the sample count are a gap in the
  /// stream, not jitter.
  static constexpr int64_t kJumpNs = 40'000'000;
  /// The most a buffer's instant is steered towards its measurement: a
  /// quarter of what the movie track lets pass between two buffers.
  static constexpr int64_t kSlewNs = 250'000;

  explicit AudioTimeline(int sampleRate) : sampleRate_(sampleRate > 0 ? sampleRate : 48'000) {}

  /// The instant (host nanoseconds) of the first sample of the next buffer,
  /// `frames` frames long, measured at `measuredNs`.
  uint64_t stamp(uint64_t measuredNs, int64_t frames);
  /// How often the measurements parted from the samples by a gap.
  int64_t jumps() const { return jumps_; }

 private:
  int64_t predicted() const;

  int sampleRate_;
  std::optional<int64_t> anchorNs_;
  int64_t frames_ = 0;
  int64_t jumps_ = 0;
};

}  // namespace vorn

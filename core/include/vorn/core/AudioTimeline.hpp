#pragma once
// The time line of a stream of audio buffers. Each buffer's instant as
// measured (now minus the stream's latency) jitters by a millisecond or so,
// while the samples themselves are contiguous; the movie track fills a step
// forward with silence and cuts a step back out of the sound, each a click.
// So the line is the sample count from one anchor, contiguous for as long as
// the stream runs, and the measurements only steer it: the device's clock
// drifts from the host clock, and the server's timing settles in the first
// second, and both are followed by playing the samples a little faster or
// slower (a resampler adds or removes a few frames, spread thinly), never by
// moving the line. Only a real gap (an overrun, a suspended source, a new
// stream) moves the anchor.
#include <cstdint>
#include <optional>

namespace vorn {

class AudioTimeline {
 public:
  /// Measurements further than this from the line are a gap in the stream,
  /// not jitter: the line jumps to them.
  static constexpr int64_t kJumpNs = 40'000'000;
  /// The line closes on the averaged measurements with this time constant,
  /// and learns a steady drift over this many of them…
  static constexpr int64_t kSteerNs = 300'000'000;
  static constexpr int64_t kDriftLearnedOver = 4;
  /// …playing at most this much faster or slower (2 %, a third of a
  /// semitone, for the first second of a server whose timing swings by tens
  /// of milliseconds as it settles, as PipeWire's PulseAudio server does;
  /// a device's drift needs a few hundred parts per million).
  static constexpr double kMostRateChange = 0.02;
  /// The measurements are averaged over about this many buffers.
  static constexpr int64_t kAveragedBuffers = 8;

  /// What the resampler is to do from now on: add `frames` frames (remove,
  /// when negative) spread over the next `over` frames it puts out; {0, 0}
  /// is plain speed.
  struct Steer {
    int64_t frames = 0;
    int64_t over = 0;
    bool operator==(const Steer&) const = default;
  };

  explicit AudioTimeline(int sampleRate) : sampleRate_(sampleRate > 0 ? sampleRate : 48'000) {}

  /// A measurement: the next sample the resampler is given was captured at
  /// `measuredNs`, and will come out `pendingFrames` frames after the end of
  /// the line (what the resampler still holds). The first one anchors the
  /// line; one too far from it moves the anchor (a gap).
  Steer measure(uint64_t measuredNs, double pendingFrames);
  /// The instant (host nanoseconds) of the next `frames` frames put out, and
  /// the line moves on past them.
  uint64_t stamp(int64_t frames);
  /// A new stream: its first measurement anchors the line anew.
  void restart() { anchorNs_.reset(); }

  /// How often the measurements parted from the line by a gap.
  int64_t jumps() const { return jumps_; }

 private:
  /// The instant of the line's frame `frames` after its anchor.
  int64_t at(double frames) const;

  int sampleRate_;
  std::optional<int64_t> anchorNs_;
  int64_t frames_ = 0;      // put out since the anchor
  int64_t averagedNs_ = 0;  // the measurements' distance from the line, averaged
  double landing_ = 0;      // where the last measured sample landed, in frames since the anchor
  double drift_ = 0;        // the speed change that a steady drift needs, learnt
  int64_t jumps_ = 0;
};

}  // namespace vorn

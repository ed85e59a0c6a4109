#pragma once
// Microphone loudness: the power of each channel over the last 125 ms, and
// the rule that turns those powers into the level the "level" lines carry.
// Plain values: the meter is fed and read by one thread; whoever shares its
// readings across threads publishes them itself.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace vorn {

/// The level of a set of channel powers (dBFS, 0 at full scale): the loudest
/// channel, mapped so that -50 dB and below give 0 and 0 dB gives 1
/// (clamped). No channels give 0.
double micLevel(const std::vector<double>& channelPowersDb);

/// The power a channel reads when it holds nothing but digital silence: far
/// below anything the level rule tells apart.
inline constexpr double kSilencePowerDb = -160.0;

/// RMS power per channel in dBFS over a sliding window of the last 125 ms,
/// kept as 25 slices of 5 ms, so that a reading is never older than a slice.
class PowerMeter {
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr int kSlices = 25;

  /// `channels` is clamped to 1..kMaxChannels; `sampleRate` below 200 is
  /// taken as 48 000.
  PowerMeter(int channels, int sampleRate);

  /// Takes `frames` interleaved frames of the meter's channel count.
  /// Returns true when at least one slice was completed (the readings moved).
  bool add(const float* interleaved, int64_t frames);
  /// Takes `frames` frames of silence (a hole in the stream).
  bool addSilence(int64_t frames);

  /// The powers over the completed slices of the window; empty before the
  /// first slice is complete.
  std::vector<double> powersDb() const;
  /// The same into `out` (kMaxChannels places), without allocating, for a
  /// real-time thread; gives the number of channels read (0 before the
  /// first slice).
  int readPowersDb(double* out) const;
  int channels() const { return channels_; }

 private:
  bool endSliceIfFull();

  int channels_;
  int64_t sliceFrames_;
  std::array<double, kMaxChannels> current_{};  // sum of squares of the slice being filled
  int64_t currentFrames_ = 0;
  std::array<std::array<double, kMaxChannels>, kSlices> slices_{};
  int completed_ = 0;  // slices completed so far, up to kSlices
  int next_ = 0;       // the slice overwritten next
};

/// Whether an audio capture still sends its sound (a running one sends even
/// silence). Its last loudness is not its loudness once nothing comes: a
/// microphone that has sent nothing for a while reads silence, and a capture
/// that stays mute is told once, as a lost one is. Instants are host
/// nanoseconds; `delivered` may come from the capture's thread while another
/// thread asks.
class DeliveryWatch {
 public:
  /// Buffers come every few tens of milliseconds; none for twice the meter's
  /// window and its readings are stale.
  static constexpr uint64_t kQuietAfterNs = 250'000'000;
  /// None for this long is a stall worth telling, unless told otherwise.
  static constexpr uint64_t kStallAfterNs = 2'000'000'000;

  explicit DeliveryWatch(uint64_t stallAfterNs = kStallAfterNs) : stallAfterNs_(stallAfterNs) {}
  uint64_t stallAfterNs() const { return stallAfterNs_; }

  /// Watching starts at `startNs`: nothing by then counts as a stall too.
  void start(uint64_t startNs);
  /// A buffer came at `atNs`; after a stall, a later stall is told again.
  void delivered(uint64_t atNs);
  /// The capture has ended (told on its own): quiet from now on, and never
  /// a stall.
  void ended();

  /// True when the readings are stale: nothing came for kQuietAfterNs, or
  /// the capture ended.
  bool quiet(uint64_t nowNs) const;
  /// True once for each stall: the first call that finds nothing came for
  /// `stallAfterNs`.
  bool stallToTell(uint64_t nowNs);

 private:
  const uint64_t stallAfterNs_;
  std::atomic<uint64_t> lastNs_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> told_{false};
};

}  // namespace vorn

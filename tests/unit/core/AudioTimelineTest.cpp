#include "vorn/core/AudioTimeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace vorn {
namespace {

constexpr int kRate = 48'000;
constexpr int64_t kBufferFrames = 960;  // 20 ms at 48 kHz
constexpr uint64_t kStart = 5'000'000'000;

// A capture as the platform runs it: buffers of a device whose clock runs
// `nsPerFrame` host nanoseconds a frame, measured with `jitter`, through an
// ideal resampler that follows the timeline's steering (no delay of its own).
struct Capture {
  AudioTimeline line{kRate};
  double nsPerFrame = 1e9 / kRate;
  int64_t in = 0;           // device frames so far
  double out = 0;           // frames put out so far, and the fraction owed
  AudioTimeline::Steer steer;
  uint64_t lastStamp = 0;
  int64_t lastFrames = 0;
  double mostRate = 0;

  uint64_t truth() const { return kStart + static_cast<uint64_t>(std::llround(static_cast<double>(in) * nsPerFrame)); }

  /// One buffer measured `errorNs` off the truth; the line's instant of its
  /// first sample minus the truth.
  int64_t buffer(int64_t errorNs) {
    const uint64_t truthNs = truth();
    steer = line.measure(static_cast<uint64_t>(static_cast<int64_t>(truthNs) + errorNs), 0);
    if (steer.over > 0)
      mostRate = std::max(mostRate, std::abs(static_cast<double>(steer.frames) / static_cast<double>(steer.over)));
    const double rate = steer.over > 0 ? 1 + static_cast<double>(steer.frames) / static_cast<double>(steer.over) : 1;
    const auto before = static_cast<int64_t>(std::floor(out));
    out += static_cast<double>(kBufferFrames) * rate;
    const int64_t frames = static_cast<int64_t>(std::floor(out)) - before;
    const uint64_t at = line.stamp(frames);
    if (lastFrames > 0) {
      // Contiguous: each buffer starts where the one before ended.
      const double expected = static_cast<double>(lastStamp) + static_cast<double>(lastFrames) * 1e9 / kRate;
      EXPECT_LE(std::abs(static_cast<double>(at) - expected), 1.0) << "buffer " << in / kBufferFrames;
    }
    lastStamp = at;
    lastFrames = frames;
    in += kBufferFrames;
    return static_cast<int64_t>(at) - static_cast<int64_t>(truthNs);
  }
};

TEST(AudioTimeline, JitteryMeasurementsLeaveTheLineContiguousAtAnEvenSpeed) {
  Capture c;
  for (int i = 0; i < 1500; ++i) {
    // The first measurement's own jitter is made up within a second; after
    // that the speed hardly moves.
    if (i == 50) c.mostRate = 0;
    // ±1.5 ms of jitter around the true instant.
    const int64_t off = c.buffer((i * 7919 % 31 - 15) * 100'000);
    // The first measurement anchors, so the line is never further off than
    // the jitter, and soon much closer.
    EXPECT_LE(std::llabs(off), i < 50 ? 1'600'000 : 700'000) << i;
  }
  EXPECT_LT(c.mostRate, 0.002);
  EXPECT_EQ(c.line.jumps(), 0);
}

TEST(AudioTimeline, DriftAndASettlingServerAreFollowedByPlayingFasterOrSlower) {
  // The device delivers 48 000 frames in 1.001 s of host time, and the first
  // measurement, taken before the server told its timing, is 4 ms early.
  Capture c;
  c.nsPerFrame = 1.001e9 / kRate;
  c.buffer(-4'000'000);
  int64_t off = 0;
  for (int i = 1; i < 3000; ++i) {
    off = c.buffer(0);
    if (i > 250) {
      EXPECT_LE(std::llabs(off), 1'000'000) << i;  // after 5 s, within a millisecond
    }
  }
  EXPECT_LE(std::llabs(off), 200'000);
  EXPECT_LE(c.mostRate, AudioTimeline::kMostRateChange);
  EXPECT_GT(c.mostRate, 0.0009);  // the drift itself needs 0.1 %
  EXPECT_EQ(c.line.jumps(), 0);
}

TEST(AudioTimeline, AGapOrANewStreamMovesTheLineAtOnce) {
  Capture c;
  c.buffer(0);
  c.buffer(0);
  // 200 ms of lost audio (an overrun): the next buffer is where it was heard.
  c.in += 200 * kRate / 1000;
  c.lastFrames = 0;  // not contiguous with the one before, by design
  EXPECT_EQ(c.buffer(0), 0);
  EXPECT_EQ(c.line.jumps(), 1);
  EXPECT_EQ(c.buffer(0), 0);

  // A new stream anchors anew, however close it is.
  c.line.restart();
  c.in += 5 * kRate / 1000;
  c.lastFrames = 0;
  EXPECT_EQ(c.buffer(0), 0);
  EXPECT_EQ(c.steer, AudioTimeline::Steer{});
}

TEST(AudioTimeline, WhatTheResamplerHoldsCountsToWhereASampleLands) {
  AudioTimeline line(kRate);
  line.measure(kStart, 16);  // 16 frames still inside: the line starts 16 frames earlier
  EXPECT_EQ(line.stamp(kBufferFrames), kStart - 16 * 1'000'000'000ULL / kRate);
}

}  // namespace
}  // namespace vorn

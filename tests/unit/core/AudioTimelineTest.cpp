#include "vorn/core/AudioTimeline.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorn {
namespace {

constexpr int64_t kBufferFrames = 960;          // 20 ms at 48 kHz
constexpr int64_t kBufferNs = 20'000'000;
constexpr uint64_t kStart = 5'000'000'000;

TEST(AudioTimeline, JitteryMeasurementsGiveContiguousInstants) {
  AudioTimeline line(48'000);
  uint64_t previous = 0;
  for (int i = 0; i < 500; ++i) {
    // ±1.5 ms of jitter around the true instant.
    const int64_t jitter = (i * 7919 % 31 - 15) * 100'000;
    const uint64_t at = line.stamp(kStart + static_cast<uint64_t>(i * kBufferNs + jitter), kBufferFrames);
    if (i > 0) {
      EXPECT_LE(std::llabs(static_cast<int64_t>(at - previous) - kBufferNs), AudioTimeline::kSlewNs) << i;
    }
    // Never far from the truth.
    EXPECT_LE(std::llabs(static_cast<int64_t>(at) - static_cast<int64_t>(kStart + i * kBufferNs)), 2'000'000) << i;
    previous = at;
  }
  EXPECT_EQ(line.jumps(), 0);
}

TEST(AudioTimeline, DriftBetweenTheClocksIsFollowedInSmallSteps) {
  // The device delivers 48 000 frames in 1.001 s of host time.
  AudioTimeline line(48'000);
  uint64_t at = 0;
  for (int i = 0; i < 3000; ++i) {
    const uint64_t truth = kStart + static_cast<uint64_t>(i) * 20'020'000;
    at = line.stamp(truth, kBufferFrames);
    EXPECT_LE(std::llabs(static_cast<int64_t>(at) - static_cast<int64_t>(truth)), 1'000'000) << i;
  }
  EXPECT_EQ(line.jumps(), 0);
}

TEST(AudioTimeline, AGapInTheStreamMovesTheInstantsAtOnce) {
  AudioTimeline line(48'000);
  line.stamp(kStart, kBufferFrames);
  line.stamp(kStart + kBufferNs, kBufferFrames);
  // 200 ms of lost audio (an overrun): the next buffer is where it was heard.
  EXPECT_EQ(line.stamp(kStart + 2 * kBufferNs + 200'000'000, kBufferFrames), kStart + 2 * kBufferNs + 200'000'000);
  EXPECT_EQ(line.jumps(), 1);
  EXPECT_EQ(line.stamp(kStart + 3 * kBufferNs + 200'000'000, kBufferFrames), kStart + 3 * kBufferNs + 200'000'000);
}

}  // namespace
}  // namespace vorn

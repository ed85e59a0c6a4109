#include "vorn/core/AudioLevel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vorn {
namespace {

TEST(AudioLevel, TheLoudestChannelMappedFromMinusFiftyToZeroDecibels) {
  struct Case {
    std::vector<double> powers;
    double level;
  } cases[] = {
      {{}, 0},          {{-60, -20}, 0.6}, {{3}, 1},       {{-50}, 0},
      {{0}, 1},         {{-25}, 0.5},      {{-80, -80}, 0}, {{kSilencePowerDb}, 0},
      {{-20, -60}, 0.6}, {{NAN}, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(micLevel(c.powers), c.level) << ::testing::PrintToString(c.powers);
}

std::vector<float> tone(int channels, int frames, double amplitude, int silentChannel = -1) {
  std::vector<float> samples(static_cast<size_t>(channels * frames));
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<size_t>(f * channels + c)] =
          c == silentChannel ? 0.0f : static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * f / 48'000.0));
  return samples;
}

TEST(AudioLevel, TheMeterReadsEachChannelsRmsOverTheLast125Ms) {
  {
    // Less than one 5 ms slice: no reading yet.
    PowerMeter fresh(2, 48'000);
    EXPECT_TRUE(fresh.powersDb().empty());
    auto partial = tone(2, 200, 1.0);
    EXPECT_FALSE(fresh.add(partial.data(), 200));
    EXPECT_TRUE(fresh.powersDb().empty());
  }
  PowerMeter meter(2, 48'000);

  // A full-scale sine is -3.01 dBFS RMS; the other channel is silent.
  auto loud = tone(2, 6000, 1.0, 1);
  EXPECT_TRUE(meter.add(loud.data(), 6000));
  auto p = meter.powersDb();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NEAR(p[0], -3.01, 0.05);
  EXPECT_EQ(p[1], kSilencePowerDb);
  EXPECT_NEAR(micLevel(p), 1 - 3.01 / 50, 0.002);

  // 125 ms of silence push the tone out of the window entirely.
  EXPECT_TRUE(meter.addSilence(6000));
  p = meter.powersDb();
  EXPECT_EQ(p[0], kSilencePowerDb);
  EXPECT_EQ(micLevel(p), 0);

  // 12 of the 25 slices at an RMS of 0.1 (-20 dBFS), the rest silent.
  auto quiet = tone(2, 3000, 0.1 * std::sqrt(2.0));
  meter.add(quiet.data(), 3000);
  EXPECT_NEAR(meter.powersDb()[1], -20.0 + 10 * std::log10(12.0 / 25.0), 0.01);
}

TEST(DeliveryWatch, AMuteMicrophoneReadsQuietAndItsStallIsToldOncePerStall) {
  constexpr uint64_t ms = 1'000'000;
  DeliveryWatch watch;
  watch.start(1000 * ms);
  // Nothing yet, but not for long.
  EXPECT_FALSE(watch.quiet(1200 * ms));
  // A microphone that has sent nothing since the start is quiet, then stalled.
  EXPECT_TRUE(watch.quiet(1300 * ms));
  EXPECT_FALSE(watch.stallToTell(2900 * ms));
  EXPECT_TRUE(watch.stallToTell(3100 * ms));
  EXPECT_FALSE(watch.stallToTell(3200 * ms));
  EXPECT_FALSE(watch.stallToTell(9000 * ms));

  // Sound again: fresh readings, and a new stall is a new one to tell.
  watch.delivered(9100 * ms);
  EXPECT_FALSE(watch.quiet(9200 * ms));
  EXPECT_FALSE(watch.stallToTell(9200 * ms));
  EXPECT_TRUE(watch.stallToTell(11'200 * ms));
  EXPECT_FALSE(watch.stallToTell(11'300 * ms));

  // A capture that ended (told as a loss) is quiet at once and never stalls.
  watch.delivered(12'000 * ms);
  watch.ended();
  EXPECT_TRUE(watch.quiet(12'000 * ms));
  EXPECT_FALSE(watch.stallToTell(20'000 * ms));
}

}  // namespace
}  // namespace vorn

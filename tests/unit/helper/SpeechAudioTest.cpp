// The audio transcribe hears: a movie's first audio track at 16 kHz mono on
// the movie's time line, through the media module, and the input failures.
#include "SpeechAudio.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "MovieTestSupport.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::MovieSpec;

class SpeechAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorn-speech-audio-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<float> extract(const std::string& movie, int64_t maxSilenceSeconds = 3600) {
    const std::string caf = (dir_ / "audio.caf").string();
    std::ofstream(caf).close();
    openSpeechAudio(movie)->writeCaf(caf, maxSilenceSeconds);
    std::vector<float> samples;
    readSpeechAudio(caf, 1000, [&](std::span<const float> piece) {
      EXPECT_LE(piece.size(), 1000u);
      samples.insert(samples.end(), piece.begin(), piece.end());
    });
    return samples;
  }

  /// The code of the SpeechAudio error that opening or extracting throws.
  int64_t failureOf(const std::string& file, int64_t maxSilenceSeconds = 3600) {
    try {
      extract(file, maxSilenceSeconds);
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.domain(), kSpeechAudioErrorDomain) << e.what();
      return e.code();
    }
    return 0;
  }

  fs::path dir_;
};

// Markers of 20 ms every 100 ms from the audio's own start; where the
// extracted audio is loud tells where each marker landed.
std::vector<int64_t> onsets(const std::vector<float>& samples) {
  std::vector<int64_t> found;
  int64_t quietSince = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > 0.05f) {
      if (static_cast<int64_t>(i) - quietSince > 400) found.push_back(static_cast<int64_t>(i));
      quietSince = static_cast<int64_t>(i);
    }
  }
  return found;
}

TEST_F(SpeechAudioTest, LateAudioStaysOnTheMoviesTimeLine) {
  struct Case {
    std::string name;
    int channels, rate;
  };
  for (const Case& c : {Case{"mono 48k", 1, 48000}, Case{"stereo 44.1k", 2, 44100}}) {
    SCOPED_TRACE(c.name);
    MovieSpec recipe;
    recipe.frames = 120;  // 4 s of video
    recipe.audio = {{"mic", c.channels, c.rate}};
    recipe.audioStartS = 2.5;
    recipe.audioSeconds = 1.0;
    const std::string movie = (dir_ / "late.mp4").string();
    test::makeMovie(movie, recipe);
    const std::vector<float> samples = extract(movie);
    // Silence up to the track's first packet, which the AAC encoder's
    // priming (1024 samples, about 23 ms) puts just before 2.5 s; the
    // audio itself, a second of it, from 2.5 s on.
    ASSERT_GE(samples.size(), 40000u);
    for (size_t i = 0; i < 40000 - 400; ++i) ASSERT_EQ(samples[i], 0.0f) << "sample " << i;
    // The encoder pads its last frame, and the priming comes first: up to
    // two frames of 1024 input samples more.
    EXPECT_NEAR(static_cast<double>(samples.size()), 56000.0, 800.0);
    const std::vector<int64_t> heard = onsets(samples);
    ASSERT_EQ(heard.size(), 10u);
    for (size_t k = 0; k < heard.size(); ++k)
      EXPECT_NEAR(static_cast<double>(heard[k]), 40000.0 + 1600.0 * static_cast<double>(k), 32.0) << "marker " << k;
    // The markers' own level (0.5, alike in every channel), as 16-bit
    // resampling would give it: the channels' mix adds no gain.
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.5f, 0.1f);  // AAC rings a little past the edges
  }
}

// Silence costs a hostile file nothing but a time stamp, so the silence that
// holes add is bounded; audio that is really there passes at any length.
// A bound of 2 s stands in for hours.
TEST_F(SpeechAudioTest, OnlyTheSilenceOfHolesIsBounded) {
  struct Case {
    std::string name;
    double startS, seconds;
    bool refused;
  };
  for (const Case& c : {Case{"6 s of audio from the start", 0, 6, false},
                        Case{"1 s of audio after a 3 s hole", 3, 1, true}}) {
    SCOPED_TRACE(c.name);
    MovieSpec recipe;
    recipe.frames = static_cast<int64_t>((c.startS + c.seconds) * 30);
    recipe.audio = {{"mic", 1, 48000}};
    recipe.audioStartS = c.startS;
    recipe.audioSeconds = c.seconds;
    const std::string movie = (dir_ / "bounded.mp4").string();
    test::makeMovie(movie, recipe);
    if (c.refused) {
      EXPECT_EQ(failureOf(movie, 2), errorNumber(SpeechAudioErrorCode::undecodable));
    } else {
      // The encoder's priming and last frame's padding: up to two frames of
      // 1024 input samples more.
      EXPECT_NEAR(static_cast<double>(extract(movie, 2).size()), 6 * 16000.0, 800.0);
    }
  }
}

TEST_F(SpeechAudioTest, InputFailures) {
  MovieSpec silent;
  const std::string noAudio = (dir_ / "silent.mp4").string();
  test::makeMovie(noAudio, silent);
  const std::string noise = (dir_ / "noise.mp4").string();
  {
    std::ofstream f(noise, std::ios::binary);
    for (int i = 0; i < 50000; ++i) f.put(static_cast<char>((i * 7919 + 13) % 251));
  }
  EXPECT_EQ(failureOf(noAudio), errorNumber(SpeechAudioErrorCode::noAudioTrack));
  EXPECT_EQ(failureOf(noise), errorNumber(SpeechAudioErrorCode::unreadable));
  EXPECT_EQ(failureOf((dir_ / "none.mp4").string()), errorNumber(SpeechAudioErrorCode::unreadable));
}

}  // namespace
}  // namespace vorn

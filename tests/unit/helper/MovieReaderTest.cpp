// Track readers: which pictures and which audio a time range gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <filesystem>

#include "MovieReader.hpp"
#include "MovieTestSupport.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::MovieSpec;

struct Shown {
  std::vector<double> times;
  std::vector<int> indices;
};

Shown readVideo(VideoTrackOutput& output, int width, int height) {
  Shown shown;
  std::vector<uint8_t> luma(static_cast<size_t>(width) * height), chroma(luma.size() / 2);
  while (auto s = output.copyNextSample()) {
    shown.times.push_back(s->presentationTime.seconds());
    EXPECT_TRUE(s->picture && s->picture->copyToNV12(luma.data(), width, chroma.data(), width, width, height));
    shown.indices.push_back(test::readFrameIndex(luma.data(), width, width, height));
  }
  return shown;
}

struct Heard {
  std::vector<double> starts;
  std::vector<double> onsets;
  int channels = 0;
  int rate = 0;
};

Heard readAudio(AudioTrackOutput& output) {
  Heard heard;
  std::vector<float> first;
  double firstS = 0;
  while (auto s = output.copyNextSample()) {
    if (heard.starts.empty()) firstS = s->presentationTime.seconds();
    heard.starts.push_back(s->presentationTime.seconds());
    heard.channels = s->channels;
    heard.rate = s->sampleRate;
    EXPECT_EQ(s->format, SampleFormat::float32);
    const auto* f = reinterpret_cast<const float*>(s->data.get());
    for (int64_t i = 0; i < s->sampleCount; ++i) first.push_back(f[i * s->channels]);
  }
  heard.onsets = test::markerOnsets(first, heard.rate, firstS);
  return heard;
}

class MovieReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("vorn-movie-reader-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    MovieSpec recipe;
    recipe.frames = 90;
    recipe.audio = {{"mic", 1, 48000}, {"system", 2, 44100}};
    test::makeMovie(path("take.mp4"), recipe);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }
  static std::string path(const std::string& name) { return (dir / name).string(); }
  static MediaTime at(double seconds) { return MediaTime{std::llround(seconds * 30000), 30000}; }
  static inline fs::path dir;
};

TEST_F(MovieReaderTest, VideoBeginsWithThePictureShownAtTheStart) {
  const struct {
    double start, end;
    int first, last;
  } cases[] = {{1.0, 2.0, 30, 59}, {0.05, 0.5, 1, 14}, {0, 0.5, 0, 14}, {2.9, 10, 87, 89}, {0.51, 0.52, 15, 15}};
  for (const auto& c : cases) {
    auto reader = makeMovieReader(path("take.mp4"), at(c.start), at(c.end));
    VideoTrackOutput* video = reader->addVideoOutput(0);
    ASSERT_TRUE(reader->startReading());
    const Shown shown = readVideo(*video, 160, 120);
    ASSERT_EQ(shown.indices.size(), static_cast<size_t>(c.last - c.first + 1)) << c.start;
    for (size_t i = 0; i < shown.indices.size(); ++i) {
      EXPECT_EQ(shown.indices[i], c.first + static_cast<int>(i)) << c.start;
      EXPECT_NEAR(shown.times[i], (c.first + static_cast<double>(i)) / 30, 1e-9) << c.start;
    }
    EXPECT_EQ(reader->status(), MovieReaderStatus::completed);
  }
}

TEST_F(MovieReaderTest, VariableTimesAndReorderedFramesInPresentationOrder) {
  MovieSpec recipe;
  recipe.frameTimesS = {0, 0.010, 0.050, 0.300, 0.310, 0.500, 0.900, 1.000, 1.250, 1.500};
  recipe.bFrames = 2;
  recipe.gop = 4;
  test::makeMovie(path("vfr.mp4"), recipe);
  auto reader = makeMovieReader(path("vfr.mp4"), at(0.305), at(1.1));
  VideoTrackOutput* video = reader->addVideoOutput(0);
  ASSERT_TRUE(reader->startReading());
  const Shown shown = readVideo(*video, 160, 120);
  EXPECT_EQ(shown.indices, (std::vector<int>{3, 4, 5, 6, 7}));
  ASSERT_EQ(shown.times.size(), 5u);
  EXPECT_NEAR(shown.times[0], 0.3, 1e-4);
  EXPECT_NEAR(shown.times[4], 1.0, 1e-4);
}

TEST_F(MovieReaderTest, AudioOverlappingTheRangeConvertedToTheAskedLayout) {
  auto reader = makeMovieReader(path("take.mp4"), at(1.0), at(2.0));
  AudioTrackOutput* mic = reader->addAudioOutput(0, 2, 48000);     // mono up to stereo
  AudioTrackOutput* system = reader->addAudioOutput(1, 2, 48000);  // 44.1 kHz to 48 kHz
  ASSERT_TRUE(reader->startReading());
  for (AudioTrackOutput* output : {mic, system}) {
    const Heard heard = readAudio(*output);
    EXPECT_EQ(heard.channels, 2);
    EXPECT_EQ(heard.rate, 48000);
    ASSERT_FALSE(heard.starts.empty());
    EXPECT_LE(heard.starts.front(), 1.0);
    EXPECT_GT(heard.starts.front(), 1.0 - 0.03);  // one buffer at most before the start
    EXPECT_LT(heard.starts.back(), 2.0);
    // The bursts of every 100 ms of the source sit at their own times.
    ASSERT_GE(heard.onsets.size(), 9u);
    for (double onset : heard.onsets)
      EXPECT_NEAR(onset * 10, std::round(onset * 10), 0.03) << onset;
    EXPECT_NEAR(heard.onsets.front(), 1.0, 0.003);
    EXPECT_LT(heard.onsets.back(), 2.0 + 0.003);  // the last buffer overlaps the end
  }
  EXPECT_EQ(reader->status(), MovieReaderStatus::completed);
}

TEST_F(MovieReaderTest, OutputsReadOnTheirOwnThreadsAtOnce) {
  auto reader = makeMovieReader(path("take.mp4"), at(0), at(3));
  VideoTrackOutput* video = reader->addVideoOutput(0);
  AudioTrackOutput* mic = reader->addAudioOutput(0, 1, 48000);
  ASSERT_TRUE(reader->startReading());
  Heard heard;
  std::thread audio([&] { heard = readAudio(*mic); });
  const Shown shown = readVideo(*video, 160, 120);
  audio.join();
  EXPECT_EQ(shown.indices.size(), 90u);
  EXPECT_EQ(heard.onsets.size(), 30u);
  EXPECT_EQ(reader->status(), MovieReaderStatus::completed);
}

TEST_F(MovieReaderTest, DamagedMediaIsSkippedNotShownOutOfOrder) {
  MovieSpec recipe;
  recipe.frames = 60;
  recipe.width = 320;
  recipe.height = 240;
  test::makeMovie(path("whole.mp4"), recipe);
  // The index stays whole while half of the media turns to zeros.
  std::string bytes = test::readFile(path("whole.mp4"));
  const size_t mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  const size_t mediaStart = mdat + 4;
  std::memset(bytes.data() + mediaStart, 0, (bytes.find("moov") - mediaStart) / 2);
  test::writeFile(path("damaged.mp4"), bytes);
  auto reader = makeMovieReader(path("damaged.mp4"), at(0), at(2));
  VideoTrackOutput* video = reader->addVideoOutput(0);
  ASSERT_TRUE(reader->startReading());
  const Shown shown = readVideo(*video, 320, 240);
  // Zeroed packets decode to nothing; what remains is whole and in order.
  EXPECT_LT(shown.indices.size(), 60u);
  for (size_t i = 1; i < shown.times.size(); ++i) EXPECT_GT(shown.times[i], shown.times[i - 1]);
}

}  // namespace
}  // namespace vorn

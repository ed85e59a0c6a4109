// The take writer's and frame track's decisions, against a movie writer that
// only records what it is asked to do.
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "media/FrameTrack.hpp"
#include "media/TakeWriter.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakePicture final : public PictureBuffer {
 public:
  FakePicture(int w, int h, int stride) : w_(w), h_(h), stride_(stride), bytes_(static_cast<size_t>(stride) * (h + h / 2)) {}
  int width() const override { return w_; }
  int height() const override { return h_; }
  int planeCount() const override { return 2; }
  PicturePlane plane(int i) const override {
    if (i == 0) return {bytes_.data(), stride_, h_};
    if (i == 1) return {bytes_.data() + static_cast<size_t>(stride_) * h_, stride_, h_ / 2};
    return {};
  }
  uint8_t* mutableBase(int i) override { return const_cast<uint8_t*>(plane(i).base); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  int w_, h_, stride_;
  std::vector<uint8_t> bytes_;
};

struct VideoAppend {
  const PictureBuffer* picture;
  MediaTime time;
};

class FakeVideoInput final : public VideoWriterInput {
 public:
  FakeVideoInput(int w, int h, int stride) : w_(w), h_(h), stride_(stride) {}
  PictureRef makePicture() override {
    if (!canMake) return nullptr;
    ++made;
    return std::make_shared<FakePicture>(w_, h_, stride_);
  }
  bool isReadyForMoreMediaData() const override { return ready; }
  bool append(const PictureBuffer& picture, MediaTime time) override {
    if (failing) {
      failing();
      return false;
    }
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    threadName = name;
    appends.push_back({&picture, time});
    if (readyFor > 0 && --readyFor == 0) ready = false;
    return true;
  }
  void markAsFinished() override { finishedMarked = true; }

  bool ready = true;
  int readyFor = 0;  // when > 0: ready for this many more appends
  bool canMake = true;
  int made = 0;
  bool finishedMarked = false;
  std::string threadName;
  std::vector<VideoAppend> appends;
  std::function<void()> failing;  // when set: appends fail, after calling it

 private:
  int w_, h_, stride_;
};

struct AudioAppend {
  std::string name;
  MediaTime time;
  int64_t samples;
};

class FakeMovieWriter;

class FakeAudioInput final : public AudioWriterInput {
 public:
  FakeAudioInput(std::string name, std::vector<AudioAppend>& log) : name_(std::move(name)), log_(log) {}
  bool isReadyForMoreMediaData() const override { return true; }
  bool append(const AudioBuffer& b) override {
    log_.push_back({name_, b.presentationTime, b.sampleCount});
    return true;
  }
  void markAsFinished() override { finishedMarked = true; }
  bool finishedMarked = false;

 private:
  std::string name_;
  std::vector<AudioAppend>& log_;
};

/// What a test sees of the fake after the take writer took it over.
struct FakeState {
  FakeVideoInput* video = nullptr;
  std::map<std::string, FakeAudioInput*> audio;
  std::vector<AudioAppend> audioLog;
  MovieWriterStatus status = MovieWriterStatus::unknown;
  std::optional<std::string> error;
  bool refuseVideo = false;
  bool videoRealTime = false;
  std::string refuseAudio;
  bool refuseStart = false;
  bool failOnFinish = false;
  std::optional<MediaTime> sessionEnd;
  std::optional<MediaTime> fragmentInterval;
  bool cancelled = false;
  bool finishWritingCalled = false;
};

class FakeMovieWriter final : public MovieWriter {
 public:
  explicit FakeMovieWriter(FakeState& s) : s_(s) {}
  VideoWriterInput* addVideoInput(const H264Settings& settings, bool realTime) override {
    if (s_.refuseVideo) return nullptr;
    s_.videoRealTime = realTime;
    video_ = std::make_unique<FakeVideoInput>(static_cast<int>(settings.width), static_cast<int>(settings.height),
                                              static_cast<int>(settings.width) + 16);
    s_.video = video_.get();
    return s_.video;
  }
  AudioWriterInput* addAudioInput(const std::string& name, const AacSettings&) override {
    if (name == s_.refuseAudio) return nullptr;
    audio_.push_back(std::make_unique<FakeAudioInput>(name, s_.audioLog));
    s_.audio[name] = audio_.back().get();
    return audio_.back().get();
  }
  void setMovieFragmentInterval(MediaTime interval) override { s_.fragmentInterval = interval; }
  bool startWriting() override {
    s_.status = s_.refuseStart ? MovieWriterStatus::failed : MovieWriterStatus::writing;
    return !s_.refuseStart;
  }
  void endSession(MediaTime at) override { s_.sessionEnd = at; }
  void finishWriting() override {
    s_.finishWritingCalled = true;
    s_.status = s_.failOnFinish ? MovieWriterStatus::failed : MovieWriterStatus::completed;
  }
  void cancelWriting() override {
    s_.cancelled = true;
    s_.status = MovieWriterStatus::cancelled;
  }
  MovieWriterStatus status() const override { return s_.status; }
  std::optional<std::string> error() const override { return s_.error; }

 private:
  FakeState& s_;
  std::unique_ptr<FakeVideoInput> video_;
  std::vector<std::unique_ptr<FakeAudioInput>> audio_;
};

class TakeWriterLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorn-writer-logic-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<TakeWriter> make(std::optional<TakeVideo> video, std::vector<TakeAudioTrack> audio = {},
                                   std::chrono::nanoseconds finishLimit = 10s) {
    return std::make_unique<TakeWriter>(
        (dir_ / "screen.mp4").string(), video, 30, audio,
        [this](const std::string&) { return std::make_unique<FakeMovieWriter>(state_); }, finishLimit);
  }

  fs::path dir_;
  FakeState state_;
};

AudioBuffer audioAt(MediaTime t, int64_t samples = 480, int rate = 48000) {
  AudioBuffer b;
  b.presentationTime = t;
  b.sampleRate = rate;
  b.channels = 1;
  b.sampleCount = samples;
  b.data = std::shared_ptr<const uint8_t[]>(new uint8_t[static_cast<size_t>(samples) * 4]());
  return b;
}

TEST_F(TakeWriterLogic, PumpBeforeAnyPictureWritesNothingAndALaterPumpCatchesUpWithOneCopy) {
  auto w = make(TakeVideo{64, 48, 1'500'000});
  EXPECT_TRUE(state_.videoRealTime);  // a live capture's input
  w->start();
  w->pump(5);
  (void)w->hasSamples();  // waits for the queue
  EXPECT_TRUE(state_.video->appends.empty());

  FakePicture source(64, 48, 64);
  w->video()->offer(source);
  w->pump(8);
  (void)w->hasSamples();
  ASSERT_EQ(state_.video->appends.size(), 8u);
  EXPECT_EQ(state_.video->made, 1);  // one copy for the offer, none per frame
  for (int64_t n = 0; n < 8; ++n) {
    EXPECT_EQ(state_.video->appends[n].time, (MediaTime{n, 30}));
    EXPECT_EQ(state_.video->appends[n].picture, state_.video->appends[0].picture);
  }
  EXPECT_EQ(state_.video->threadName, "vorn.writer.scr");
}

TEST_F(TakeWriterLogic, PicturesOfAnotherSizeOrLayoutAreIgnored) {
  FakeVideoInput input(1920, 1080, 1920);
  FrameTrack track(input, 1920, 1080, 30);
  FakePicture narrow(1919, 1080, 1920);
  track.offer(narrow);
  std::vector<uint8_t> bytes(1920 * 1080);
  track.offer(PictureView(1920, 1080, {PicturePlane{bytes.data(), 1920, 1080}, PicturePlane{}}, 1));
  track.appendDue(3);
  EXPECT_EQ(input.made, 0);
  EXPECT_TRUE(input.appends.empty());
}

TEST(FrameTrackCopy, CopiesTheCommonPartOfEachRowAndOnlyTheRowsBothPlanesHave) {
  struct Case {
    int sourceStride, sourceRows, trackStride;
  };
  // Source 8×4 pictures with various strides into a track whose own stride
  // is given; each source byte encodes (plane, row, column).
  for (const Case c : {Case{8, 4, 8}, Case{12, 4, 8}, Case{8, 4, 24}, Case{16, 2, 8}}) {
    FakeVideoInput input(8, 4, c.trackStride);
    FrameTrack track(input, 8, 4, 30);
    std::vector<uint8_t> luma(static_cast<size_t>(c.sourceStride) * c.sourceRows);
    std::vector<uint8_t> chroma(static_cast<size_t>(c.sourceStride) * 2);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(200 + i);
    track.offer(PictureView(8, 4, {PicturePlane{luma.data(), c.sourceStride, c.sourceRows},
                                   PicturePlane{chroma.data(), c.sourceStride, 2}}));
    track.appendDue(1);
    ASSERT_EQ(input.appends.size(), 1u);
    const PicturePlane y = input.appends[0].picture->plane(0);
    const PicturePlane uv = input.appends[0].picture->plane(1);
    const int common = std::min(c.sourceStride, c.trackStride);
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < common; ++col) {
        const uint8_t want = row < c.sourceRows ? luma[static_cast<size_t>(row * c.sourceStride + col)] : 0;
        EXPECT_EQ(y.base[row * y.bytesPerRow + col], want) << c.sourceStride << " " << row << " " << col;
      }
    }
    for (int col = 0; col < common; ++col) {
      EXPECT_EQ(uv.base[uv.bytesPerRow + col], chroma[static_cast<size_t>(c.sourceStride + col)]);
    }
  }
}

TEST_F(TakeWriterLogic, FinishWithoutAnyPictureWritesVideoRangeBlackForTheWholeTake) {
  auto w = make(TakeVideo{64, 48, 1'500'000});
  w->start();
  w->finish(90, 30);
  ASSERT_EQ(state_.video->appends.size(), 90u);
  const PictureBuffer* black = state_.video->appends[0].picture;
  EXPECT_EQ(state_.video->appends[89].picture, black);
  EXPECT_EQ(state_.video->appends[89].time, (MediaTime{89, 30}));
  for (int p = 0; p < 2; ++p) {
    const PicturePlane plane = black->plane(p);
    for (int i = 0; i < plane.bytesPerRow * plane.height; ++i) ASSERT_EQ(plane.base[i], p == 0 ? 16 : 128);
  }
  EXPECT_TRUE(state_.video->finishedMarked);
  EXPECT_EQ(state_.sessionEnd, (MediaTime{90, 30}));
  EXPECT_TRUE(state_.finishWritingCalled);
}

TEST_F(TakeWriterLogic, FinishWithEverythingWrittenOnlyFinishesTheInput) {
  auto w = make(TakeVideo{64, 48, 1'500'000});
  w->start();
  FakePicture source(64, 48, 64);
  w->video()->offer(source);
  w->pump(10);
  w->finish(10, 30);
  EXPECT_EQ(state_.video->appends.size(), 10u);
  EXPECT_TRUE(state_.video->finishedMarked);
}

TEST(FrameTrackFinish, AnEncoderThatStopsTakingFramesEndsTheFinishAtItsLimit) {
  FakeVideoInput input(64, 48, 64);
  input.readyFor = 4;
  FrameTrack track(input, 64, 48, 30, 50ms);
  track.finish(30);
  EXPECT_EQ(track.written(), 4);
  EXPECT_TRUE(input.finishedMarked);
}

TEST(FrameTrackFinish, WithNoPictureAndNoBufferNothingIsWritten) {
  FakeVideoInput input(64, 48, 64);
  input.canMake = false;
  FrameTrack track(input, 64, 48, 30, 20ms);
  track.finish(30);
  EXPECT_EQ(track.written(), 0);
  EXPECT_TRUE(input.finishedMarked);
}

TEST_F(TakeWriterLogic, AudioIsRetimedOntoTheTakeClockAndDroppedOutsideIt) {
  auto w = make(std::nullopt, {{"mic", 1}, {"system", 2}});
  w->start();
  TakeClock clock;
  const int64_t s = 1'000'000'000;  // host instant of the take's start
  w->appendAudio("mic", audioAt(MediaTime::fromNs(s - 20'000'000)), clock);  // clock not started
  clock.start(s);
  w->appendAudio("mic", audioAt(MediaTime::fromNs(s - 1)), clock);  // before the take
  w->appendAudio("mic", audioAt(MediaTime::invalid()), clock);       // no time: host time 0
  w->appendAudio("mic", audioAt(MediaTime::fromNs(s)), clock);
  w->appendAudio("mic", audioAt(MediaTime::fromNs(s + 10'000'000)), clock);
  clock.pause(s + 20'000'000);
  w->appendAudio("mic", audioAt(MediaTime::fromNs(s + 30'000'000)), clock);  // inside the pause
  clock.resume(s + 520'000'000);
  // The first buffer after the pause follows it: 500 ms are cut out.
  w->appendAudio("mic", audioAt(MediaTime::fromNs(s + 520'000'000)), clock);
  w->appendAudio("mic", audioAt(MediaTime::fromNs(s + 530'000'000)), clock);
  // Host times in another timescale are converted, rounding halves away from zero.
  w->appendAudio("system", audioAt(MediaTime{4'000'000'001, 2'000'000'000}), clock);
  w->appendAudio("nobody", audioAt(MediaTime::fromNs(s + 40'000'000)), clock);
  ASSERT_TRUE(w->hasSamples());
  const std::vector<AudioAppend> want = {
      {"mic", MediaTime::fromNs(0), 480},          {"mic", MediaTime::fromNs(10'000'000), 480},
      {"mic", MediaTime::fromNs(20'000'000), 480}, {"mic", MediaTime::fromNs(30'000'000), 480},
      {"system", MediaTime::fromNs(500'000'001), 480},
  };
  ASSERT_EQ(state_.audioLog.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(state_.audioLog[i].name, want[i].name) << i;
    EXPECT_EQ(state_.audioLog[i].time, want[i].time) << i << ": " << state_.audioLog[i].time.value;
  }
}

TEST_F(TakeWriterLogic, AudioReachingBackMoreThanAMillisecondIntoItsTrackIsDropped) {
  auto w = make(std::nullopt, {{"mic", 1}});
  w->start();
  TakeClock clock;
  clock.start(1);
  // Each buffer lasts 10 ms (480 samples at 48 kHz).
  struct Case {
    int64_t startUs;
    bool kept;
  };
  const Case cases[] = {
      {0, true},       // ends at 10 000 µs
      {8'000, false},  // 2 ms before that end
      {9'500, true},   // 0.5 ms before it: ends at 19 500 µs
      {18'500, true},  // exactly 1 ms before it
      {27'400, false}, // 1.1 ms before 28 500
      {40'000, true},  // a gap is fine
  };
  for (const auto& c : cases) w->appendAudio("mic", audioAt(MediaTime::fromNs(1 + c.startUs * 1000)), clock);
  ASSERT_TRUE(w->hasSamples());
  std::vector<int64_t> kept;
  for (const auto& a : state_.audioLog) kept.push_back(a.time.value / 1000);
  std::vector<int64_t> want;
  for (const auto& c : cases)
    if (c.kept) want.push_back(c.startUs);
  EXPECT_EQ(kept, want);
}

TEST_F(TakeWriterLogic, AudioThatFindsItsLineFullIsCountedAndShortTracksArePaddedToTheEnd) {
  auto w = make(std::nullopt, {{"mic", 1}, {"system", 2}});
  w->start();
  TakeClock clock;
  clock.start(1);
  // Nothing empties the mic's line meanwhile (no pump, no finish): what
  // does not fit is counted, not queued without end.
  const int64_t sent = 600;
  for (int64_t i = 0; i < sent; ++i) w->appendAudio("mic", audioAt(MediaTime::fromNs(1 + i * 10'000'000)), clock);
  EXPECT_EQ(w->droppedAudio(), (std::map<std::string, int64_t>{{"mic", sent - 512}, {"system", 0}}));
  ASSERT_TRUE(w->hasSamples());
  EXPECT_EQ(state_.audioLog.size(), 512u);
  EXPECT_EQ(state_.audioLog.back().time, MediaTime::fromNs(int64_t{511} * 10'000'000));

  // At 100 s the mic track (5.12 s) and the silent system track are filled
  // with silence up to the file's end, one sample before it.
  state_.audioLog.clear();
  w->finish(3000, 30);
  ASSERT_EQ(state_.audioLog.size(), 2u);
  for (const auto& a : state_.audioLog) {
    EXPECT_EQ(a.time, (MediaTime{100 * 48'000 - 1, 48'000})) << a.name;
    EXPECT_EQ(a.samples, 1) << a.name;
  }
}

TEST_F(TakeWriterLogic, AnAudioOnlyFileIgnoresPumpsAndEndsItsSession) {
  auto w = make(std::nullopt, {{"mic", 1}});
  EXPECT_EQ(w->video(), nullptr);
  w->start();
  EXPECT_FALSE(w->hasSamples());
  w->pump(10);
  w->finish(45, 30);
  EXPECT_TRUE(state_.audio["mic"]->finishedMarked);
  EXPECT_EQ(state_.sessionEnd, (MediaTime{45, 30}));
}

TEST_F(TakeWriterLogic, NothingIsAppendedOnceFinishingHasBegun) {
  auto w = make(TakeVideo{64, 48, 1'500'000}, {{"mic", 1}});
  w->start();
  TakeClock clock;
  clock.start(1);
  FakePicture source(64, 48, 64);
  w->video()->offer(source);
  w->finish(3, 30);
  w->pump(20);
  w->appendAudio("mic", audioAt(MediaTime::fromNs(5)), clock);
  EXPECT_FALSE(w->hasSamples());
  EXPECT_EQ(state_.video->appends.size(), 3u);
}

TEST_F(TakeWriterLogic, FailuresCarryTheirMessages) {
  state_.refuseVideo = true;
  try {
    make(TakeVideo{1920, 1080, 4'976'640});
    FAIL();
  } catch (const HelperError& e) {
    EXPECT_EQ(e.description(), "Could not add a 1920x1080 H.264 track.");
  }
  state_ = {};
  state_.refuseAudio = "system";
  try {
    make(std::nullopt, {{"mic", 1}, {"system", 2}});
    FAIL();
  } catch (const HelperError& e) {
    EXPECT_EQ(e.description(), "Could not add the system audio track.");
  }
  struct StartCase {
    std::optional<std::string> error;
    const char* message;
  };
  for (const auto& c : {StartCase{std::nullopt, "Could not start writing screen.mp4: unknown error"},
                        StartCase{"Disk full", "Could not start writing screen.mp4: Disk full"}}) {
    state_ = {};
    state_.refuseStart = true;
    state_.error = c.error;
    auto w = make(std::nullopt, {{"mic", 1}});
    try {
      w->start();
      FAIL();
    } catch (const HelperError& e) {
      EXPECT_EQ(e.description(), c.message);
    }
  }
}

TEST_F(TakeWriterLogic, AWriterThatStoppedOnItsOwnFailsAtFinishWithoutWaitingForFrames) {
  for (const auto& [error, message] :
       {std::pair<std::optional<std::string>, std::string>{"Input/output error", "screen.mp4 failed: Input/output error"},
        {std::nullopt, "screen.mp4 failed: the writer stopped"}}) {
    state_ = {};
    auto w = make(TakeVideo{64, 48, 1'500'000}, {}, 1h);  // a wait for frames would never end
    w->start();
    state_.status = MovieWriterStatus::failed;
    state_.error = error;
    try {
      w->finish(30, 30);
      FAIL();
    } catch (const HelperError& e) {
      EXPECT_EQ(e.description(), message);
    }
    EXPECT_FALSE(state_.video->finishedMarked);
    EXPECT_FALSE(state_.finishWritingCalled);
  }
}

TEST_F(TakeWriterLogic, AWriteThatFailsDuringTheTakeIsToldAtOnceAndOnlyOnce) {
  auto w = make(TakeVideo{64, 48, 1'500'000}, {{"mic", 1}}, 1h);
  EXPECT_EQ(state_.fragmentInterval, (MediaTime{1, 2}));  // the file plays up to its last half second
  int told = 0;
  std::string thread;
  w->setOnFailed([&] {
    ++told;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread = name;
  });
  w->start();
  FakePicture source(64, 48, 64);
  w->video()->offer(source);
  w->pump(3);
  (void)w->hasSamples();
  EXPECT_EQ(told, 0);
  state_.video->failing = [&] {
    state_.status = MovieWriterStatus::failed;
    state_.error = "No space left on device";
  };
  w->pump(6);
  (void)w->hasSamples();
  EXPECT_EQ(told, 1);  // on the job that failed, before the take's next frame
  EXPECT_EQ(thread, "vorn.writer.scr");
  TakeClock clock;
  clock.start(1);
  w->appendAudio("mic", audioAt(MediaTime{2, 1}), clock);
  w->pump(9);
  (void)w->hasSamples();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(state_.video->appends.size(), 3u);
  try {
    w->finish(9, 30);
    FAIL();
  } catch (const HelperError& e) {
    EXPECT_EQ(e.description(), "screen.mp4 failed: No space left on device");
  }
}

TEST_F(TakeWriterLogic, AWriterThatDoesNotCompleteReportsIt) {
  for (const auto& [error, message] :
       {std::pair<std::optional<std::string>, std::string>{"No space left on device",
                                                           "screen.mp4 did not finish: No space left on device"},
        {std::nullopt, "screen.mp4 did not finish: unknown error"}}) {
    state_ = {};
    state_.failOnFinish = true;
    state_.error = error;
    auto w = make(std::nullopt, {{"mic", 1}});
    w->start();
    try {
      w->finish(3, 30);
      FAIL();
    } catch (const HelperError& e) {
      EXPECT_EQ(e.description(), message);
    }
  }
}

TEST_F(TakeWriterLogic, CancelDeletesTheFileAndItsLeftoversOnly) {
  for (const char* name : {"screen.mp4", "screen.mp4.sb-1234", "screen.mp4.sb-", "screen.mp4x", "other.mp4.sb-1",
                           "camera.mp4"}) {
    std::ofstream(dir_ / name) << "x";
  }
  auto w = make(TakeVideo{64, 48, 1'500'000});
  w->start();
  w->cancel();
  EXPECT_TRUE(state_.cancelled);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"screen.mp4x", "other.mp4.sb-1", "camera.mp4"}));
}

}  // namespace
}  // namespace vorn

// The trim pumps against stand-in readers and writer inputs: which source
// picture each output frame shows, the output's frame times, and which audio
// buffers survive the cut.
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "commands/trim/TrimJob.hpp"

namespace vorn {
namespace {

/// A picture that stamps its id into the first luma byte when converted.
class IdPicture final : public DecodedPicture {
 public:
  explicit IdPicture(int id) : id_(id) {}
  int width() const override { return 4; }
  int height() const override { return 2; }
  bool copyToNV12(uint8_t* luma, int, uint8_t*, int, int, int) const override {
    luma[0] = static_cast<uint8_t>(id_);
    return true;
  }

 private:
  int id_;
};

class FakeVideoOutput final : public VideoTrackOutput {
 public:
  /// (milliseconds, picture id or -1 for a sample without a picture)
  FakeVideoOutput(std::initializer_list<std::pair<int64_t, int>> samples) {
    for (auto [ms, id] : samples)
      samples_.push_back(VideoSample{MediaTime{ms, 1000}, id < 0 ? nullptr : std::make_shared<IdPicture>(id)});
  }
  std::optional<VideoSample> copyNextSample() override {
    if (samples_.empty()) return std::nullopt;
    VideoSample s = samples_.front();
    samples_.pop_front();
    return s;
  }
  std::shared_ptr<const DecodedPicture> peekPicture() override {
    return samples_.empty() ? nullptr : samples_.front().picture;
  }

 private:
  std::deque<VideoSample> samples_;
};

class SmallBuffer final : public PictureBuffer {
 public:
  int width() const override { return 4; }
  int height() const override { return 2; }
  int planeCount() const override { return 2; }
  PicturePlane plane(int index) const override {
    return index == 0 ? PicturePlane{luma_, 4, 2} : PicturePlane{chroma_, 4, 1};
  }
  uint8_t* mutableBase(int index) override { return index == 0 ? luma_ : chroma_; }

 private:
  uint8_t luma_[8] = {};
  uint8_t chroma_[4] = {};
};

class FakeVideoInput final : public VideoWriterInput {
 public:
  PictureRef makePicture() override {
    made += 1;
    return std::make_shared<SmallBuffer>();
  }
  bool isReadyForMoreMediaData() const override { return !finished; }
  bool append(const PictureBuffer& picture, MediaTime time) override {
    if (static_cast<int>(shown.size()) == failAt) return false;
    shown.push_back(picture.plane(0).base[0]);
    times.push_back(time);
    return true;
  }
  void markAsFinished() override { finished = true; }
  bool appendCoded(const CodedPicture& picture, MediaTime time) override {
    if (static_cast<int>(shown.size()) == failAt) return false;
    shown.push_back(1000 + static_cast<int>(picture.frame));  // coded pictures count from 1000
    times.push_back(time);
    return true;
  }

  std::vector<int> shown;
  std::vector<MediaTime> times;
  int made = 0;
  int failAt = -1;
  bool finished = false;
};

std::vector<int> pump(FakeVideoOutput output, int64_t frames, MediaTime start = MediaTime{0, 30000},
                      FakeVideoInput* into = nullptr) {
  FakeVideoInput local;
  FakeVideoInput& input = into ? *into : local;
  TrimJob job(start, frames, 30);
  job.runVideoPump(output, input);
  EXPECT_TRUE(input.finished);
  return input.shown;
}

TEST(TrimVideoPump, EachFrameShowsTheNewestPictureNotAfterItsTime) {
  // 60 fps in, 30 out: every other picture.
  EXPECT_EQ(pump({{0, 0}, {16, 1}, {33, 2}, {50, 3}, {66, 4}, {83, 5}, {100, 6}, {116, 7}}, 4),
            (std::vector<int>{0, 2, 4, 6}));
  // Frame k is due at k/30 s exactly: a picture at 100 ms is shown by frame 3.
  EXPECT_EQ(pump({{0, 1}, {100, 2}, {500, 3}}, 17),
            (std::vector<int>{1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3}));
  // Before the first picture, the first picture; after the last, the last.
  EXPECT_EQ(pump({{40, 7}, {80, 8}}, 5), (std::vector<int>{7, 7, 7, 8, 8}));
  // A sample without a picture changes nothing.
  EXPECT_EQ(pump({{0, 1}, {33, -1}, {66, 2}}, 3), (std::vector<int>{1, 1, 2}));
  // From a start of 1 s, source times count from there.
  EXPECT_EQ(pump({{950, 1}, {1000, 2}, {1040, 3}, {1066, 4}}, 3, MediaTime{30000, 30000}),
            (std::vector<int>{2, 2, 4}));
  // Nothing to show at all: no frame.
  EXPECT_TRUE(pump({}, 5).empty());
  EXPECT_TRUE(pump({{0, -1}}, 5).empty());
}

TEST(TrimVideoPump, FramesAreStampedAtWholeThirtiethsAndConvertedOncePerPicture) {
  FakeVideoInput input;
  pump({{0, 1}, {100, 2}}, 6, MediaTime{0, 30000}, &input);
  ASSERT_EQ(input.times.size(), 6u);
  for (int64_t k = 0; k < 6; ++k) {
    EXPECT_EQ(input.times[static_cast<size_t>(k)].value, k);
    EXPECT_EQ(input.times[static_cast<size_t>(k)].timescale, 30);
  }
  EXPECT_EQ(input.made, 2);
}

/// Coded pictures from position `from` to `to` − 1, then the end or a failure.
class FakeCodedVideo final : public CodedVideoSource {
 public:
  FakeCodedVideo(int64_t from, int64_t to, bool fails = false) : next_(from), to_(to), fails_(fails) {}
  std::optional<CodedPicture> next() override {
    if (next_ >= to_) {
      if (fails_) error_ = "broken";
      return std::nullopt;
    }
    return CodedPicture{next_++, false, {0, 0, 0, 1, 0x41}};
  }
  std::optional<std::string> error() const override { return error_; }

 private:
  int64_t next_, to_;
  bool fails_;
  std::optional<std::string> error_;
};

TEST(TrimVideoPump, ACopyingCutEncodesItsHeadThenCopiesEveryLaterFrame) {
  struct Row {
    const char* name;
    int64_t headFrames, frames;
    std::vector<int> shown;
  };
  const std::vector<Row> rows = {
      {"head of two", 2, 5, {1, 2, 1040, 1041, 1042}},
      {"starts on a key frame", 0, 3, {1040, 1041, 1042}},
      {"the coded pictures end early", 2, 8, {1, 2, 1040, 1041, 1042, 1043, 1044}},
  };
  for (const Row& r : rows) {
    FakeVideoOutput head({{1000, 1}, {1033, 2}});
    FakeCodedVideo coded(40, 45);
    FakeVideoInput input;
    TrimJob job(MediaTime{30000, 30000}, r.frames, 30);
    job.runVideoCopyPump(r.headFrames > 0 ? &head : nullptr, r.headFrames, coded, input);
    EXPECT_EQ(input.shown, r.shown) << r.name;
    for (size_t k = 0; k < input.times.size(); ++k)
      EXPECT_EQ(input.times[k], (MediaTime{static_cast<int64_t>(k), 30})) << r.name;
    EXPECT_TRUE(input.finished) << r.name;
  }
}

TEST(TrimVideoPump, ACopyStopsAtAFailedAppend) {
  FakeVideoOutput head({{0, 1}});
  FakeCodedVideo coded(10, 20);
  FakeVideoInput input;
  input.failAt = 3;
  TrimJob job(MediaTime{0, 30000}, 8, 30);
  job.runVideoCopyPump(&head, 1, coded, input);
  EXPECT_EQ(input.shown, (std::vector<int>{1, 1010, 1011}));
  EXPECT_TRUE(input.finished);
}

TEST(TrimVideoPump, AFailedAppendEndsThePump) {
  FakeVideoInput input;
  input.failAt = 3;
  pump({{0, 1}}, 10, MediaTime{0, 30000}, &input);
  EXPECT_EQ(input.shown.size(), 3u);
  EXPECT_TRUE(input.finished);
}

class FakeAudioOutput final : public AudioTrackOutput {
 public:
  explicit FakeAudioOutput(std::initializer_list<int64_t> startsInSamples) {
    for (int64_t at : startsInSamples) {
      AudioBuffer b;
      b.presentationTime = MediaTime{at, 48000};
      b.sampleRate = 48000;
      b.channels = 1;
      b.sampleCount = 1024;
      b.data = std::shared_ptr<const uint8_t[]>(new uint8_t[4096]());
      buffers_.push_back(b);
    }
  }
  std::optional<AudioBuffer> copyNextSample() override {
    if (buffers_.empty()) return std::nullopt;
    AudioBuffer b = buffers_.front();
    buffers_.pop_front();
    return b;
  }

 private:
  std::deque<AudioBuffer> buffers_;
};

class FakeAudioInput final : public AudioWriterInput {
 public:
  bool isReadyForMoreMediaData() const override { return !finished; }
  bool append(const AudioBuffer& buffer) override {
    times.push_back(buffer.presentationTime);
    return true;
  }
  void markAsFinished() override { finished = true; }
  std::vector<MediaTime> times;
  bool finished = false;
};

TEST(TrimAudioPump, BuffersBeginningBeforeTheCutAreDroppedWhole) {
  // Cut at 1 s = sample 48000: the buffer from 47104 overlaps it and goes.
  FakeAudioOutput output({46080, 47104, 48128, 49152});
  FakeAudioInput input;
  TrimJob job(MediaTime{30000, 30000}, 30, 30);
  job.runAudioPump(output, input);
  ASSERT_EQ(input.times.size(), 2u);
  EXPECT_EQ(input.times[0], (MediaTime{128, 48000}));
  EXPECT_EQ(input.times[1], (MediaTime{1152, 48000}));
  EXPECT_TRUE(input.finished);
}

TEST(TrimPumps, RunOnTheirNamedQueuesAndSayDoneOnce) {
  FakeVideoOutput video({{0, 1}});
  FakeVideoInput videoInput;
  FakeAudioOutput audio({0, 1024});
  FakeAudioInput audioInput;
  SerialQueue audioQueue("vorn.trim.audio0");
  TrimJob job(MediaTime{0, 30000}, 3, 30);
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> doneOn;
  auto done = [&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(mutex);
    doneOn.emplace_back(name);
    cv.notify_all();
  };
  job.pumpVideo(video, videoInput, done);
  job.pumpAudio(audio, audioInput, audioQueue, done);
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return doneOn.size() == 2; }));
  std::sort(doneOn.begin(), doneOn.end());
  EXPECT_EQ(doneOn, (std::vector<std::string>{"vorn.trim.audio", "vorn.trim.video"}));
  EXPECT_EQ(videoInput.shown.size(), 3u);
  EXPECT_EQ(audioInput.times.size(), 2u);
}

}  // namespace
}  // namespace vorn

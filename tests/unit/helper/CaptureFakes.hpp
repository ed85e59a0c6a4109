#pragma once
// Stand-ins for the capture service and the movie writer, shared by the
// tests of the screen stream and of the recorder: streams that hand out
// pictures when the test asks, and a movie writer that only notes what it
// is given (and writes a small file, so that deletions show).
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MovieWriter.hpp"
#include "ScreenCaptureService.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn::test {

/// A gate that threads wait at until the test opens it. Shared, so that a
/// thread still leaving it cannot outlive it.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> guard(lock_);
    opened_.wait(guard, [&] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

// ---- the capture service ----

/// One stream as the test sees it; the service keeps it after the recorder
/// has dropped the stream.
struct StreamState {
  StreamConfiguration configuration;
  ContentFilter filter;
  std::function<void(const ScreenFrame&)> screen;
  std::shared_ptr<const PictureConsumer> consumer;  // given with the screen output
  std::function<void(const std::exception_ptr&)> onStopped;
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  std::vector<uint8_t> pixels;

  /// One picture of the configured size, as the capture thread hands it on.
  void deliver(FrameStatus status = FrameStatus::complete) {
    const int w = static_cast<int>(configuration.width), h = static_cast<int>(configuration.height);
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2, 128);
    ScreenFrame frame;
    frame.status = status;
    frame.width = w;
    frame.height = h;
    frame.luma = pixels.data();
    frame.lumaStride = w;
    frame.chroma = pixels.data() + static_cast<size_t>(w) * static_cast<size_t>(h);
    frame.chromaStride = w;
    if (screen) screen(frame);
  }
  /// The service ends the stream by itself.
  void drop() {
    if (onStopped)
      onStopped(std::make_exception_ptr(captureError(CaptureErrorCode::connectionInterrupted,
                                                      "The X connection broke.")));
  }
};

class FakeStream final : public CaptureStream {
 public:
  FakeStream(std::shared_ptr<StreamState> state, std::function<void(StreamState&)> onStart,
             std::function<void()> onStop)
      : state_(std::move(state)), onStart_(std::move(onStart)), onStop_(std::move(onStop)) {}
  void addScreenOutput(std::function<void(const ScreenFrame&)> handler,
                       std::shared_ptr<const PictureConsumer> consumer) override {
    state_->screen = std::move(handler);
    state_->consumer = std::move(consumer);
  }
  void start() override {
    if (onStart_) onStart_(*state_);
    state_->started = true;
  }
  bool stop() override {
    if (onStop_) onStop_();
    state_->stopped = true;
    return true;
  }

 private:
  std::shared_ptr<StreamState> state_;
  std::function<void(StreamState&)> onStart_;
  std::function<void()> onStop_;
};

class FakeCaptureService final : public ScreenCaptureService {
 public:
  ShareableContent shareableContent(bool, bool) override { return {}; }
  double pointPixelScale(const ContentFilter&) override { return 1; }
  StillImage captureStill(const ContentFilter&, const StillConfiguration&) override { return {}; }
  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                            std::function<void(const std::exception_ptr&)> onStopped) override {
    std::lock_guard<std::mutex> guard(lock);
    if (makeFails) throw captureError(CaptureErrorCode::noCaptureSource, "The window is gone.");
    auto state = std::make_shared<StreamState>();
    state->configuration = configuration;
    state->filter = filter;
    state->onStopped = std::move(onStopped);
    streams.push_back(state);
    return std::make_unique<FakeStream>(state, onStart, onStop);
  }

  std::shared_ptr<StreamState> stream(size_t i) {
    std::lock_guard<std::mutex> guard(lock);
    return i < streams.size() ? streams[i] : nullptr;
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return streams.size();
  }

  std::mutex lock;
  std::vector<std::shared_ptr<StreamState>> streams;
  bool makeFails = false;
  /// What a stream does when started; by default it sends its first picture.
  std::function<void(StreamState&)> onStart = [](StreamState& s) { s.deliver(); };
  /// What a stream does when stopped, before it counts as stopped.
  std::function<void()> onStop;
};

// ---- the movie writer: counts frames, writes a file so that deletions show ----

struct MovieLog {
  std::mutex lock;
  std::vector<MediaTime> frameTimes;
  std::optional<MediaTime> sessionEnd;
  std::optional<MediaTime> fragmentInterval;
  bool finished = false;
  bool failFinish = false;
  /// Appends fail from this frame on, and the writer with them (a full disk).
  std::optional<size_t> failFromFrame;
  bool appendFailed = false;
};

class CountingPicture final : public PictureBuffer {
 public:
  CountingPicture(int w, int h) : w_(w), h_(h), bytes_(static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2) {}
  int width() const override { return w_; }
  int height() const override { return h_; }
  int planeCount() const override { return 2; }
  PicturePlane plane(int i) const override {
    if (i == 0) return {bytes_.data(), w_, h_};
    if (i == 1) return {bytes_.data() + static_cast<size_t>(w_) * static_cast<size_t>(h_), w_, h_ / 2};
    return {};
  }
  uint8_t* mutableBase(int i) override { return const_cast<uint8_t*>(plane(i).base); }

 private:
  int w_, h_;
  std::vector<uint8_t> bytes_;
};

class CountingVideoInput final : public VideoWriterInput {
 public:
  CountingVideoInput(MovieLog& log, int w, int h) : log_(log), w_(w), h_(h) {}
  PictureRef makePicture() override { return std::make_shared<CountingPicture>(w_, h_); }
  bool isReadyForMoreMediaData() const override {
    std::lock_guard<std::mutex> guard(log_.lock);
    return !log_.appendFailed;
  }
  bool append(const PictureBuffer&, MediaTime time) override {
    std::lock_guard<std::mutex> guard(log_.lock);
    if (log_.failFromFrame && log_.frameTimes.size() >= *log_.failFromFrame) log_.appendFailed = true;
    if (log_.appendFailed) return false;
    log_.frameTimes.push_back(time);
    return true;
  }
  void markAsFinished() override {}

 private:
  MovieLog& log_;
  int w_, h_;
};

class CountingMovieWriter final : public MovieWriter {
 public:
  CountingMovieWriter(MovieLog& log, std::string path) : log_(log), path_(std::move(path)) {}
  VideoWriterInput* addVideoInput(const H264Settings& s, bool) override {
    video_ = std::make_unique<CountingVideoInput>(log_, static_cast<int>(s.width), static_cast<int>(s.height));
    return video_.get();
  }
  AudioWriterInput* addAudioInput(const std::string&, const AacSettings&) override { return nullptr; }
  void setMovieFragmentInterval(MediaTime interval) override {
    std::lock_guard<std::mutex> guard(log_.lock);
    log_.fragmentInterval = interval;
  }
  bool startWriting() override {
    std::ofstream(path_) << "movie";
    status_ = MovieWriterStatus::writing;
    return true;
  }
  void endSession(MediaTime at) override {
    std::lock_guard<std::mutex> guard(log_.lock);
    log_.sessionEnd = at;
  }
  void finishWriting() override {
    std::lock_guard<std::mutex> guard(log_.lock);
    log_.finished = true;
    status_ = log_.failFinish ? MovieWriterStatus::failed : MovieWriterStatus::completed;
  }
  void cancelWriting() override { status_ = MovieWriterStatus::cancelled; }
  MovieWriterStatus status() const override {
    std::lock_guard<std::mutex> guard(log_.lock);
    return status_ == MovieWriterStatus::writing && log_.appendFailed ? MovieWriterStatus::failed : status_;
  }
  std::optional<std::string> error() const override {
    if (status() == MovieWriterStatus::failed) return std::string("the disk is full");
    return std::nullopt;
  }

 private:
  MovieLog& log_;
  std::string path_;
  std::unique_ptr<CountingVideoInput> video_;
  MovieWriterStatus status_ = MovieWriterStatus::unknown;
};

}  // namespace vorn::test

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

#include "AudioCapture.hpp"
#include "CameraCapture.hpp"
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
  void deliver(FrameStatus status = FrameStatus::complete, uint8_t value = 128) {
    const int w = static_cast<int>(configuration.width), h = static_cast<int>(configuration.height);
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2, value);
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
  struct Audio {
    std::string track;
    MediaTime time;
    int64_t samples = 0;
    int channels = 0;
  };
  std::mutex lock;
  std::vector<MediaTime> frameTimes;
  std::vector<uint8_t> firstLumas;  // each frame's first luma byte
  std::vector<std::pair<std::string, int64_t>> audioTracks;  // name, channels, as added
  std::vector<Audio> audio;
  bool hasVideo = false;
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
  bool append(const PictureBuffer& picture, MediaTime time) override {
    std::lock_guard<std::mutex> guard(log_.lock);
    if (log_.failFromFrame && log_.frameTimes.size() >= *log_.failFromFrame) log_.appendFailed = true;
    if (log_.appendFailed) return false;
    log_.frameTimes.push_back(time);
    const uint8_t* luma = picture.plane(0).base;
    log_.firstLumas.push_back(luma ? luma[0] : 0);
    return true;
  }
  void markAsFinished() override {}

 private:
  MovieLog& log_;
  int w_, h_;
};

class CountingAudioInput final : public AudioWriterInput {
 public:
  CountingAudioInput(MovieLog& log, std::string track) : log_(log), track_(std::move(track)) {}
  bool isReadyForMoreMediaData() const override { return true; }
  bool append(const AudioBuffer& buffer) override {
    std::lock_guard<std::mutex> guard(log_.lock);
    log_.audio.push_back({track_, buffer.presentationTime, buffer.sampleCount, buffer.channels});
    return true;
  }
  void markAsFinished() override {}

 private:
  MovieLog& log_;
  std::string track_;
};

class CountingMovieWriter final : public MovieWriter {
 public:
  CountingMovieWriter(MovieLog& log, std::string path) : log_(log), path_(std::move(path)) {}
  VideoWriterInput* addVideoInput(const H264Settings& s, bool) override {
    video_ = std::make_unique<CountingVideoInput>(log_, static_cast<int>(s.width), static_cast<int>(s.height));
    std::lock_guard<std::mutex> guard(log_.lock);
    log_.hasVideo = true;
    return video_.get();
  }
  AudioWriterInput* addAudioInput(const std::string& name, const AacSettings& settings) override {
    std::lock_guard<std::mutex> guard(log_.lock);
    log_.audioTracks.emplace_back(name, settings.channels);
    audio_.push_back(std::make_unique<CountingAudioInput>(log_, name));
    return audio_.back().get();
  }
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
  std::vector<std::unique_ptr<CountingAudioInput>> audio_;
  MovieWriterStatus status_ = MovieWriterStatus::unknown;
};

// ---- the audio server and the camera ----

/// One audio capture as the test sees it: the handler to deliver with, and
/// what the recorder did with the capture.
struct AudioState {
  AudioCaptureSettings settings;
  AudioCapture::Handler handler;
  std::function<void(const std::string&)> onFailure;
  std::vector<double> powers;
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  std::optional<PlatformError> startError;

  /// `frames` frames captured at `hostNs`, as the capture thread hands them on.
  void deliver(uint64_t hostNs, int64_t frames = 480) {
    AudioBuffer b;
    b.presentationTime = MediaTime::fromNs(static_cast<int64_t>(hostNs));
    b.sampleRate = kAudioCaptureSampleRate;
    b.channels = settings.channels;
    b.sampleCount = frames;
    b.data = std::shared_ptr<const uint8_t[]>(new uint8_t[static_cast<size_t>(frames * settings.channels) * 4]());
    if (handler) handler(b);
  }
};

class FakeAudioCapture final : public AudioCapture {
 public:
  FakeAudioCapture(std::shared_ptr<AudioState> state, std::string description)
      : state_(std::move(state)), name_(state_->settings.source.id), description_(std::move(description)) {}
  const std::string& sourceName() const override { return name_; }
  const std::string& sourceDescription() const override { return description_; }
  void start(Handler handler) override {
    if (state_->startError) throw *state_->startError;
    state_->handler = std::move(handler);
    state_->started = true;
  }
  void setOnFailure(std::function<void(const std::string&)> handler) override {
    state_->onFailure = std::move(handler);
  }
  void stop() override {
    if (state_->started) state_->stopped = true;
  }
  std::vector<double> averagePowerLevels() const override { return state_->powers; }

 private:
  std::shared_ptr<AudioState> state_;
  std::string name_;
  std::string description_;
};

inline PlatformError audioError(AudioCaptureErrorCode code, const std::string& text = "") {
  return PlatformError(kAudioCaptureErrorDomain, errorNumber(code), text);
}
inline PlatformError cameraError(CameraErrorCode code, const std::string& text = "") {
  return PlatformError(kCameraErrorDomain, errorNumber(code), text);
}

/// A camera the test hands pictures out of: it lends the sink's buffers as
/// a real camera would.
struct CameraState {
  std::shared_ptr<CameraPictureSink> sink;
  int width = 0, height = 0;
  std::atomic<bool> stopped{false};

  /// One picture, filled with `luma`; false when the sink lent no buffer.
  bool deliver(uint8_t luma, uint64_t hostNs) {
    PictureRef buffer = sink ? sink->pictureBuffer() : nullptr;
    if (!buffer) return false;
    const PicturePlane y = buffer->plane(0);
    std::fill_n(buffer->mutableBase(0), static_cast<size_t>(y.bytesPerRow) * static_cast<size_t>(y.height), luma);
    sink->pictureTaken(std::move(buffer), hostNs);
    return true;
  }
};

class FakeCamera final : public CameraCapture {
 public:
  FakeCamera(std::shared_ptr<CameraState> state, int w, int h) : state_(std::move(state)), w_(w), h_(h) {}
  const std::string& name() const override { return name_; }
  int nativeWidth() const override { return w_; }
  int nativeHeight() const override { return h_; }
  void start(int width, int height, std::shared_ptr<CameraPictureSink> sink) override {
    state_->width = width;
    state_->height = height;
    state_->sink = std::move(sink);
  }
  void stop() override {
    state_->stopped = true;
    state_->sink.reset();
  }

 private:
  std::shared_ptr<CameraState> state_;
  int w_, h_;
  std::string name_ = "Test Camera";
};

}  // namespace vorn::test

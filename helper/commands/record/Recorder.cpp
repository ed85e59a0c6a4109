#include "commands/record/Recorder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "CaptureDevices.hpp"
#include "DisplaySession.hpp"
#include "Permissions.hpp"
#include "commands/record/InputNotice.hpp"
#include "events/EventTap.hpp"
#include "frontend/Output.hpp"
#include "runtime/Aside.hpp"
#include "runtime/CaptureLock.hpp"
#include "runtime/HostClock.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/Rounding.hpp"
#include "vorn/core/VideoSettings.hpp"

namespace vorn {

namespace {

using namespace std::chrono_literals;

/// How long the screen stream may take to send its first picture once it
/// has started: a few seconds for a busy X server, not an endless wait.
constexpr auto kFirstPictureLimit = 10s;
/// How long the accessibility service may take over the window element:
/// twice its usual answer time, since the watch is set up only once.
constexpr int kWindowElementTimeoutMs = 500;
/// The camera's video track: enough for a 720p face at 30 fps.
constexpr int64_t kCameraBitrate = 2'500'000;
/// Microphone level lines, eight a second.
constexpr auto kLevelPeriod = 125ms;
/// Stops inputs in the reverse of the order they started in.
void stopInputs(const std::vector<std::shared_ptr<TakeInput>>& inputs) {
  for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) (*it)->stop();
}

}  // namespace

RecorderEnvironment RecorderEnvironment::system() {
  RecorderEnvironment env;
  env.now = hostNowNs;
  env.accessibilityTrust = [] { return vorn::accessibilityTrust(false); };
  env.resolveTarget = [](const RecordConfig& config) { return vorn::resolveTarget(config); };
  env.captureService = []() -> ScreenCaptureService& { return screenCaptureService(); };
  env.windowServer = []() -> WindowServer& { return vorn::windowServer(); };
  env.watchWindowElement = [](int32_t pid, const std::string& title, const Rect& frame,
                              std::function<void()> onDestroyed) {
    return vorn::watchWindowElement(pid, title, frame, kWindowElementTimeoutMs, std::move(onDestroyed));
  };
  env.onMainThread = [](std::function<void()> job) { runOnMain(std::move(job)); };
  env.movieWriters = makeMovieWriter;
  env.microphoneAuthorization = [] { return vorn::microphoneAuthorization(); };
  env.cameraAuthorization = [] { return vorn::cameraAuthorization(); };
  env.openAudio = [](const AudioCaptureSettings& settings) { return openAudioCapture(settings); };
  env.openCamera = [](const std::string& id) { return vorn::openCamera(id); };
  env.cameraName = [](const std::string& id) {
    for (const auto& camera : cameraDevices())
      if (camera.uniqueID == id) return camera.localizedName;
    return id;
  };
  env.controlLines = &standardInputLines();
  // A host that stops reading our lines gets no more of them, but the take
  // goes on to its end (the host's stop, or the end of its input when it
  // died) so that its files are whole; it then ends as a failure, not as a
  // success nobody heard of.
  auto outputLost = std::make_shared<std::atomic<bool>>(false);
  env.print = [outputLost](const Json& line) {
    try {
      out(line);
    } catch (const HelperError& error) {
      if (!outputLost->exchange(true)) printErr(error.what());
    }
  };
  env.warn = [](const std::string& message) { printErr(message); };
  env.exit = [outputLost](int status) { exitProcess(status == 0 && outputLost->load() ? 1 : status); };
  env.eventInputs = [print = env.print](EventLog& log, const std::set<int32_t>& excluded,
                                        const std::vector<int32_t>& appPids) {
    return EventInputs::make(log, excluded, appPids, print);
  };
  if (displaySession() == DisplaySession::wayland)
    env.inputNotice = [](const ContentFilter& filter, const InputReach& reach) {
      return waylandInputNotice(filter.kind == ContentFilter::Kind::window, reach);
    };
  return env;
}

Recorder::Recorder(RecordConfig config, RecorderEnvironment environment)
    : config_(std::move(config)),
      env_(std::move(environment)),
      fps_(config_.frameRate()),
      clock_(std::make_shared<TakeClock>()),
      closeWatcher_(std::make_shared<WindowCloseWatcher>(env_.watchWindowElement)),
      control_("vorn.control") {}

Recorder::~Recorder() = default;

// ---- start ----

void Recorder::run() {
  try {
    CaptureLockHold captureLock;  // released on every way out
    // Asking the buses and the X server whether we may record takes tens of
    // milliseconds; the target, which makes nothing, is resolved meanwhile.
    // A refusal is still the answer, and nothing is made before it.
    Aside resolving("vorn.target", [this] { target_ = env_.resolveTarget(config_); });
    checkPermissions();
    resolving.wait();
    take_ = std::make_unique<Take>(config_.takeDirectory(), fps_);
    begin();
  } catch (const std::exception& error) {
    failStart(describe(error));
    return;
  }
  listenForControl();
}

void Recorder::checkPermissions() const {
  // A bus that did not answer within the check's bound is slow, not
  // refusing: the take goes on, and what later needs the bus has bounds of
  // its own.
  if (env_.accessibilityTrust() == AccessibilityTrust::notTrusted) {
    throw HelperError(EventTap::kAccessibilityMessage);
  }
  // Only a refusal counts as missing: with no audio server or no camera at
  // all there is nobody to grant it, and opening the device says what is
  // wrong in its own words.
  if (config_.micId && env_.microphoneAuthorization() == Authorization::denied) {
    throw HelperError(kMicrophonePermission);
  }
  if (config_.cameraId && env_.cameraAuthorization() == Authorization::denied) {
    throw HelperError(kCameraPermission);
  }
}

void Recorder::begin() {
  take_->makeEventsFile(clock_, config_.excludedPids());
  // The event log's inputs (the tap's connections, the typing watcher's
  // accessibility switches on the main thread, the tap) are made beside the
  // screen's side (the encoder, the capture stream and its first picture):
  // neither waits on the other. Input the tap reads before the take clock
  // starts has no take time and is dropped.
  Aside eventSide("vorn.eventstart", [this] {
    if (!env_.eventInputs) return;
    eventInputs_ = env_.eventInputs(*take_->events(), config_.excludedPids(), target_->appPids);
    eventInputs_->startTap();
  });
  // The screen stream starts beside the screen file (the media module, the
  // encoder) and the other inputs; its first picture waits in the stream
  // until the file's track takes it.
  std::shared_ptr<ScreenStream> stream = makeStream(*target_, nullptr);
  auto firstPicture = std::make_shared<std::promise<void>>();
  std::future<void> arrived = firstPicture->get_future();
  stream->setOnFirstFrame([firstPicture] { firstPicture->set_value(); });
  control_.sync([&] { stream_ = stream; });
  Aside screenStart("vorn.streamstart", [stream] { stream->start(); });

  if (!target_->notice.empty()) env_.warn(target_->notice);
  const PixelSize encoded = target_->sizing.encoded;
  take_->makeScreenFile(TakeVideo{encoded.w, encoded.h, Bitrate::screen(encoded.w, encoded.h, fps_)},
                        env_.movieWriters);
  makeMediaInputs();

  // A write that fails (the disk full) ends the take at once, keeping what the
  // file holds; `finish` reports the failure as the error line.
  take_->start([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->control_.async([weak] {
        if (auto recorder = weak.lock(); recorder && recorder->clock_->isStarted()) recorder->finish(false, "stop");
      });
    }
  });

  std::vector<std::shared_ptr<TakeInput>> inputs;
  control_.sync([&] { inputs = this->inputs(); });
  for (const auto& input : inputs)
    if (input != stream) input->start();
  screenStart.wait();
  stream->attach(take_->screenTrack());
  if (arrived.wait_for(kFirstPictureLimit) != std::future_status::ready)
    throw HelperError("Screen capture sent no picture in 10 s.");
  // A tap that cannot start fails the take before anything is printed.
  eventSide.wait();
  // What the tap hears is known once it started.
  if (env_.inputNotice)
    env_.warn(env_.inputNotice(target_->filter, eventInputs_ ? eventInputs_->reach() : InputReach{false, false, false}));

  // The take starts here. On `control`, so that nothing can end the take
  // before everything that `finish` winds down exists.
  control_.sync([&] {
    clock_->start(env_.now());
    startWindowWatch();
    scheduleInjectedStreamLoss();
    // The event tap and the focus watch start here.
    if (eventInputs_) eventInputs_->startFocusWatch();
    startTimers();
    const TakeSizing& sizing = target_->sizing;
    const Rect& region = target_->region;
    env_.print(Json{{"type", "started"},
                    {"encoded", {{"w", sizing.encoded.w}, {"h", sizing.encoded.h}}},
                    {"region",
                     {{"x", num2(region.x)},
                      {"y", num2(region.y)},
                      {"w", num2(region.width())},
                      {"h", num2(region.height())},
                      {"scale", num2(target_->scale)}}},
                    {"viewport", {{"w", sizing.viewport.w}, {"h", sizing.viewport.h}}}});
  });
  // The typing watcher's timer starts here, on the main thread.
  if (eventInputs_) eventInputs_->startTyping();
}

void Recorder::makeMediaInputs() {
  if (!config_.micId && !config_.cameraId && !config_.recordsSystemAudio()) return;
  // Every device opens before anything is written to it, so that a missing
  // or busy one fails the start with its own message.
  std::unique_ptr<CameraCapture> camera;
  std::optional<TakeVideo> video;
  if (config_.cameraId) {
    try {
      camera = env_.openCamera(*config_.cameraId);
    } catch (const std::exception& error) {
      throw HelperError(describeCameraFailure(error, *config_.cameraId, env_.cameraName(*config_.cameraId)));
    }
    const PixelSize size = cameraSize(camera->nativeWidth(), camera->nativeHeight());
    video = TakeVideo{size.w, size.h, kCameraBitrate};
  }
  auto openAudio = [&](AudioSource source, int channels, const char* thread, AudioRole role) {
    try {
      return env_.openAudio(AudioCaptureSettings{std::move(source), channels, thread});
    } catch (const std::exception& error) {
      throw HelperError(describeAudioFailure(error, role, config_.micId.value_or("")));
    }
  };
  std::unique_ptr<AudioCapture> microphone, systemAudio;
  std::vector<TakeAudioTrack> tracks;
  if (config_.micId) {
    microphone = openAudio(AudioSource::input(*config_.micId), 1, "vorn.camera.audio", AudioRole::microphone);
    tracks.push_back({"mic", 1});
  }
  if (config_.recordsSystemAudio()) {
    systemAudio = openAudio(AudioSource::systemOutput(), 2, "vorn.screen.audio", AudioRole::systemAudio);
    tracks.push_back({"system", 2});
  }
  take_->makeCameraFile(video, tracks, env_.movieWriters);
  const std::shared_ptr<TakeWriter>& writer = take_->cameraWriter();
  auto warn = [weak = weak_from_this()](const std::string& message) {
    if (auto self = weak.lock()) self->env_.warn(message);
  };
  control_.sync([&] {
    if (camera) camera_ = std::make_shared<CameraInput>(std::move(camera), *config_.cameraId, take_->cameraTrack(), warn);
    if (microphone)
      microphone_ = std::make_shared<AudioInput>(std::move(microphone), AudioRole::microphone, *config_.micId, "mic",
                                                 writer, clock_, warn, env_.now);
    if (systemAudio)
      systemAudio_ = std::make_shared<AudioInput>(std::move(systemAudio), AudioRole::systemAudio, "", "system",
                                                  writer, clock_, warn, env_.now);
  });
}

std::shared_ptr<ScreenStream> Recorder::makeStream(const ResolvedTarget& target, std::shared_ptr<FrameTrack> track) {
  auto stream = std::make_shared<ScreenStream>(env_.captureService(), target, fps_, std::move(track));
  std::weak_ptr<Recorder> weakSelf = weak_from_this();
  std::weak_ptr<ScreenStream> weakStream = stream;
  stream->setOnStopped([weakSelf, weakStream](const std::exception_ptr& error) {
    auto self = weakSelf.lock();
    if (!self) return;
    std::string description = "unknown error";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      description = describe(e);
    } catch (...) {
    }
    self->env_.warn("Screen capture stopped: " + description);
    // Before the take has started, a stopped stream is only reported: the
    // start itself fails without its first picture.
    if (!self->clock_->isStarted()) return;
    self->control_.async([weakSelf, weakStream] {
      if (auto recorder = weakSelf.lock()) recorder->streamLost(weakStream);
    });
  });
  return stream;
}

std::vector<std::shared_ptr<TakeInput>> Recorder::inputs() const {
  // The screen stream goes last: its first picture starts the take.
  std::vector<std::shared_ptr<TakeInput>> list;
  if (camera_) list.push_back(camera_);
  if (microphone_) list.push_back(microphone_);
  if (systemAudio_) list.push_back(systemAudio_);
  if (stream_) list.push_back(stream_);
  return list;
}

void Recorder::startTimers() {
  frameClock_ = std::make_unique<SerialQueue>("vorn.frameclock");
  // Twice the frame rate, so that each frame is taken at most half a frame
  // after it falls due.
  const auto period = std::chrono::nanoseconds(framePeriodNs());
  std::weak_ptr<Recorder> weak = weak_from_this();
  frameGridNs_ = env_.now();  // the timer ticks now, then every period
  frameTimer_ = std::make_unique<RepeatingTimer>(frameClock_->context(), period, [weak] {
    if (auto self = weak.lock()) self->frameTick();
  });
  if (microphone_ || systemAudio_) {
    // The first line a period after the start, so that none comes before
    // "started". The same tick watches the audio captures for a stall.
    levelTimer_ = std::make_unique<RepeatingTimer>(
        globalQueue().context(), kLevelPeriod,
        [weak] {
          if (auto self = weak.lock()) self->levelTick();
        },
        false);
  }
}

void Recorder::levelTick() {
  const uint64_t now = env_.now();
  if (systemAudio_) systemAudio_->watch(now);
  if (!microphone_) return;
  microphone_->watch(now);
  if (clock_->isPaused()) return;
  env_.print(Json{{"type", "level"}, {"mic", num2(microphone_->level(now))}});
}

void Recorder::frameTick() {
  if (clock_->isPaused()) return;
  const uint64_t now = env_.now();
  const uint64_t elapsed = clock_->elapsedNs(now);
  if (elapsed < kLimitNs) {
    // A frame is written once the pictures read up to half a frame after
    // its instant are in: it shows the one read nearest its instant, so that
    // the picture is as often a little early as a little late, never late
    // on average against the sound.
    take_->pump(framesComplete(elapsed, fps_), now);
    // The frame timer's own grid, not this tick's reading of the clock: a
    // tick that ran late must not make the next one look later than it is.
    if (FrameTrack* track = take_->screenTrack().get())
      track->expectNextTake(tickAtOrAfter(now + untilNextCompleteNs(elapsed, fps_), frameGridNs_, framePeriodNs()));
    return;
  }
  std::weak_ptr<Recorder> weak = weak_from_this();
  control_.async([weak] {
    if (auto self = weak.lock()) self->finish(false, "limit");
  });
}

// ---- end ----

void Recorder::finish(bool cancelled, const std::string& reason) {
  if (ending_) return;
  ending_ = true;
  const uint64_t durationNs = std::min(clock_->elapsedNs(env_.now()), kLimitNs);
  frameTimer_.reset();
  windowTimer_.reset();
  levelTimer_.reset();
  env_.onMainThread([watcher = closeWatcher_] { watcher->stop(); });
  // The event tap and the typing watcher stop here.
  if (eventInputs_) eventInputs_->stop();
  std::thread([self = shared_from_this(), cancelled, reason, durationNs, inputs = inputs()] {
    nameThisThread("vorn.finish");
    self->finishTake(cancelled, reason, durationNs, inputs);
  }).detach();
}

void Recorder::finishTake(bool cancelled, const std::string& reason, uint64_t durationNs,
                          const std::vector<std::shared_ptr<TakeInput>>& inputs) {
  stopInputs(inputs);
  take_->closeEvents();
  if (cancelled) {
    take_->cancel();
    env_.print(Json{{"type", "cancelled"}});
    env_.exit(0);
    return;
  }
  const int64_t frames = framesAtStop(durationNs, fps_);
  Json files;
  try {
    files = take_->finish(frames, env_.warn);
  } catch (const std::exception& error) {
    abort(describe(error));
    return;
  }
  const double durationMs = roundHalfAway(static_cast<double>(frames) * 1000.0 / static_cast<double>(fps_));
  env_.print(Json{{"type", "stopped"},
                  {"durationMs", static_cast<int64_t>(durationMs)},
                  {"files", std::move(files)},
                  {"reason", reason}});
  env_.exit(0);
}

void Recorder::failStart(const std::string& message) {
  std::vector<std::shared_ptr<TakeInput>> inputs;
  control_.sync([&] {
    ending_ = true;
    frameTimer_.reset();
    windowTimer_.reset();
    levelTimer_.reset();
    inputs = this->inputs();
  });
  stopInputs(inputs);
  if (eventInputs_) eventInputs_->stop();
  if (take_) take_->cancelStart();
  abort(message);
}

void Recorder::abort(const std::string& message) {
  env_.print(Json{{"type", "error"}, {"message", message}});
  env_.warn(message);
  env_.exit(1);
}

}  // namespace vorn

#pragma once
// The one take of a record process, from the configuration to the summary
// line. Its parts live beside it: the lifecycle (Recorder.cpp), the control
// channel (ControlChannel.cpp), the window watch and the capture-loss
// handling (CaptureLoss.cpp). It orchestrates: the take's files are a Take,
// and what feeds them are its inputs (TakeInput), which it starts and stops
// in order; the recorder decides when, and says what happened.
//
// Every decision about the end of the take runs on the serial queue
// "vorn.control": control words, signals, the time limit, the window watch
// and the loss steps all end the take through `finish`, which acts once.
#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioCapture.hpp"
#include "CameraCapture.hpp"
#include "Permissions.hpp"
#include "ScreenCaptureService.hpp"
#include "WindowServer.hpp"
#include "commands/record/RecordConfig.hpp"
#include "commands/record/RecordTarget.hpp"
#include "commands/record/WindowWatch.hpp"
#include "events/EventInputs.hpp"
#include "media/CaptureInputs.hpp"
#include "media/ScreenStream.hpp"
#include "media/Take.hpp"
#include "media/TakeInput.hpp"
#include "media/TakeWriter.hpp"
#include "runtime/LineReader.hpp"
#include "runtime/SerialQueue.hpp"
#include "vorn/core/Json.hpp"
#include "vorn/core/TakeClock.hpp"
#include "vorn/core/WindowLoss.hpp"

namespace vorn {

/// What a take uses of the world around it. `system()` is this process's;
/// tests put small stand-ins in its place (a clock they move by hand, a
/// capture service that hands out pictures on request).
struct RecorderEnvironment {
  /// The host clock, read for every instant handed to the take clock.
  std::function<uint64_t()> now;
  /// The accessibility check; only its "not trusted" refuses the take.
  std::function<AccessibilityTrust()> accessibilityTrust;
  std::function<ResolvedTarget(const RecordConfig&)> resolveTarget;
  std::function<ScreenCaptureService&()> captureService;
  std::function<WindowServer&()> windowServer;
  WindowCloseWatcher::WatchFactory watchWindowElement;
  /// Queues work on the main thread, where accessibility news arrives.
  std::function<void(std::function<void()>)> onMainThread;
  TakeWriter::MovieWriterFactory movieWriters;
  /// Where control lines come from: the reader that read the configuration.
  LineReader* controlLines = nullptr;
  std::function<void(const Json&)> print;       // one output line
  std::function<void(const std::string&)> warn;  // one line on standard error
  /// Ends the process. A stand-in that returns makes the recorder stop
  /// where the process would have ended.
  std::function<void(int)> exit;
  /// Makes the inputs of the event log (tap, focus watch, typing watcher)
  /// for the log, the excluded processes and the take's applications. None
  /// when unset.
  std::function<std::unique_ptr<EventInputs>(EventLog&, const std::set<int32_t>&, const std::vector<int32_t>&)>
      eventInputs;
  /// Said once on standard error as the take starts, for what it captures
  /// and what the event tap hears, when the session hides some of the input
  /// from the take (a Wayland session): the kinds of lines it cannot hold.
  /// None elsewhere.
  std::function<std::string(const ContentFilter&, const InputReach&)> inputNotice;

  /// The audio server's and the cameras' answers to whether we may record.
  std::function<Authorization()> microphoneAuthorization;
  std::function<Authorization()> cameraAuthorization;
  std::function<std::unique_ptr<AudioCapture>(const AudioCaptureSettings&)> openAudio;
  std::function<std::unique_ptr<CameraCapture>(const std::string& id)> openCamera;
  /// A camera's name as the device list gives it, for messages about a
  /// camera that could not be opened (its id when it is not listed).
  std::function<std::string(const std::string& id)> cameraName;

  static RecorderEnvironment system();
};

class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  /// The longest take, in take time (pauses do not count).
  static constexpr uint64_t kLimitNs = 600'000'000'000;

  Recorder(RecordConfig config, RecorderEnvironment environment);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  /// Checks, starts the take, prints "started" and begins listening for
  /// control. On any failure it undoes what it made and ends the process
  /// with one "error" line. Returns once the take runs.
  void run();

  /// Ends the take: stops timers, watchers and the stream, then (on a
  /// thread of its own) closes the log, finishes or deletes the files,
  /// prints the summary line and ends the process. On `control` only; every
  /// call after the first does nothing.
  void finish(bool cancelled, const std::string& reason);

  /// Carries out one control word. On `control` only.
  void handle(const std::string& word);

  SerialQueue& control() { return control_; }
  const TakeClock& clock() const { return *clock_; }

 private:
  // The lifecycle (Recorder.cpp).
  void checkPermissions() const;
  void begin();
  /// Opens the camera, the microphone and the system audio the take asks
  /// for, makes "camera.mp4" for them and their inputs. In `begin`.
  void makeMediaInputs();
  void levelTick();
  /// A stream of the target into `track`; a null one comes later (`ScreenStream::attach`).
  std::shared_ptr<ScreenStream> makeStream(const ResolvedTarget& target, std::shared_ptr<FrameTrack> track);
  /// The take's inputs that exist, in the order they start. On `control`.
  std::vector<std::shared_ptr<TakeInput>> inputs() const;
  void startTimers();
  void frameTick();
  /// The frame timer's period: half a frame.
  uint64_t framePeriodNs() const { return 1'000'000'000ULL / static_cast<uint64_t>(2 * fps_); }
  void finishTake(bool cancelled, const std::string& reason, uint64_t durationNs,
                  const std::vector<std::shared_ptr<TakeInput>>& inputs);
  void failStart(const std::string& message);
  void abort(const std::string& message);

  // The control channel (ControlChannel.cpp).
  void listenForControl();

  // The window watch and the capture-loss handling (CaptureLoss.cpp).
  bool isWindowTake() const;
  void startWindowWatch();
  void checkWindow(uint32_t windowId);
  WindowProbe probe(uint32_t windowId);
  void streamLost(const std::weak_ptr<ScreenStream>& which);
  void nextLossStep();
  void attemptRestart();
  void restart(int64_t attempt, bool forced);
  void restartSucceeded(std::shared_ptr<ScreenStream> stream, int64_t attempt);
  void restartFailed(int64_t attempt, const std::string& description);
  void scheduleInjectedStreamLoss();

  const RecordConfig config_;
  const RecorderEnvironment env_;
  const int64_t fps_;
  uint64_t frameGridNs_ = 0;  // when the frame timer started: it ticks then and every period after
  const std::shared_ptr<TakeClock> clock_;
  // Set before the take clock starts (the take and the target by `run`),
  // and not replaced after.
  std::optional<ResolvedTarget> target_;
  std::unique_ptr<Take> take_;  // the take's files
  std::unique_ptr<EventInputs> eventInputs_;  // made by `begin` beside the screen's side, before the clock starts

  // Everything below is touched on `control` only, unless said otherwise.

  // The take's inputs, as `inputs` lists them: the screen stream. The camera
  // and microphone capture, the system audio, the event tap, the focus watch
  // and the typing watcher join it here, each a TakeInput.
  std::shared_ptr<CameraInput> camera_;
  std::shared_ptr<AudioInput> microphone_;
  std::shared_ptr<AudioInput> systemAudio_;
  std::shared_ptr<ScreenStream> stream_;  // replaced by a restart
  bool ending_ = false;
  std::vector<WindowProbe> probes_;  // the window watch's last four
  bool restarting_ = false;
  std::shared_ptr<WindowCloseWatcher> closeWatcher_;  // started and stopped on the main thread
  std::vector<WindowProbe> lossProbes_;               // this loss's, oldest first
  int64_t failedRestarts_ = 0;                        // this loss's
  int64_t losses_ = 0;                                // restart attempts of the whole take
  std::vector<guint> signalSources_;

  // Queues before the timers that run on them, so that the timers go first.
  SerialQueue control_;
  std::unique_ptr<SerialQueue> frameClock_;
  std::unique_ptr<RepeatingTimer> frameTimer_;
  std::unique_ptr<RepeatingTimer> windowTimer_;
  std::unique_ptr<RepeatingTimer> levelTimer_;  // on the global queue; also the audio's stall watch
};

}  // namespace vorn

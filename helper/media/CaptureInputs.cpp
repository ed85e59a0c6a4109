#include "media/CaptureInputs.hpp"

#include <utility>

#include "vorn/core/Errors.hpp"

namespace vorn {

namespace {

// The system audio is watched with more patience: following a new default
// output opens a stream of its monitor, whose first sound PulseAudio may
// hold back for as long as that sink's latency (up to 2 s).
constexpr uint64_t kSystemAudioStallAfterNs = 4'000'000'000;

// The camera's pictures go straight into buffers of the camera track, which
// keeps the one it was given last; both calls come on the camera's thread.
class TrackSink final : public CameraPictureSink {
 public:
  TrackSink(std::shared_ptr<FrameTrack> track, std::string name, CameraInput::Warn warn)
      : track_(std::move(track)), name_(std::move(name)), warn_(std::move(warn)) {}
  PictureRef pictureBuffer() override { return track_->lendBuffer(); }
  void pictureTaken(PictureRef picture, uint64_t) override { track_->adopt(std::move(picture)); }
  void cameraFailed(const PlatformError& error) override {
    // The take goes on; the track repeats the last picture it was given.
    // The error's description is the cause alone.
    if (warn_)
      warn_("The camera " + name_ + " stopped (" + error.localizedDescription() +
            "); the take goes on with its last picture.");
  }

 private:
  std::shared_ptr<FrameTrack> track_;
  const std::string name_;
  CameraInput::Warn warn_;
};

}  // namespace

std::string describeAudioFailure(const std::exception& error, AudioRole role, const std::string& id) {
  const auto* platform = dynamic_cast<const PlatformError*>(&error);
  if (!platform || platform->domain() != kAudioCaptureErrorDomain) return describe(error);
  const bool mic = role == AudioRole::microphone;
  switch (static_cast<AudioCaptureErrorCode>(platform->code())) {
    case AudioCaptureErrorCode::serverUnavailable:
      return std::string("No audio server answered (PulseAudio or PipeWire), so ") +
             (mic ? "the microphone" : "the system audio") + " cannot be recorded.";
    case AudioCaptureErrorCode::accessDenied:
      return mic ? kMicrophonePermission : "The audio server refused to let vorn record the system audio.";
    case AudioCaptureErrorCode::noSuchSource:
      return mic ? "No microphone with id " + id + " (was it unplugged?)."
                 : "The system audio cannot be recorded: " + platform->localizedDescription();
    case AudioCaptureErrorCode::busy:
      return mic ? "The microphone " + platform->localizedDescription() + " is busy."
                 : "The system audio is busy.";
    case AudioCaptureErrorCode::streamFailed:
      return mic ? "Could not read the microphone." : "Could not read the system audio.";
  }
  return describe(error);
}

std::string describeCameraFailure(const std::exception& error, const std::string& id, const std::string& name) {
  const auto* platform = dynamic_cast<const PlatformError*>(&error);
  if (!platform || platform->domain() != kCameraErrorDomain) return describe(error);
  switch (static_cast<CameraErrorCode>(platform->code())) {
    case CameraErrorCode::noSuchCamera: return "No camera with id " + id + " (was it unplugged?).";
    case CameraErrorCode::busy: return "The camera " + name + " is busy.";
    case CameraErrorCode::accessDenied: return kCameraPermission;
    case CameraErrorCode::unreadable:
    case CameraErrorCode::failed: return "Could not read the camera.";
  }
  return describe(error);
}

// ---- audio ----

AudioInput::AudioInput(std::unique_ptr<AudioCapture> capture, AudioRole role, std::string id, std::string track,
                       std::shared_ptr<TakeWriter> writer, std::shared_ptr<const TakeClock> clock, Warn warn, Now now)
    : capture_(std::move(capture)),
      role_(role),
      id_(std::move(id)),
      track_(std::move(track)),
      writer_(std::move(writer)),
      clock_(std::move(clock)),
      warn_(std::move(warn)),
      now_(std::move(now)),
      delivery_(role == AudioRole::systemAudio ? kSystemAudioStallAfterNs : DeliveryWatch::kStallAfterNs) {}

AudioInput::~AudioInput() { capture_->stop(); }

namespace {
std::string stoppedWarning(const std::string& what, const std::string& reason) {
  // The take goes on; its track stays silent from here.
  return what + " stopped (" + reason + "); the take goes on with silence in its place.";
}
}  // namespace

void AudioInput::start() {
  what_ = role_ == AudioRole::microphone ? "The microphone " + capture_->sourceDescription()
                                         : "The system audio (" + capture_->sourceDescription() + ")";
  capture_->setOnFailure([this](const std::string& reason) {
    delivery_.ended();
    if (warn_) warn_(stoppedWarning(what_, reason));
  });
  try {
    // The capture's thread keeps the writer and the clock for as long as it
    // delivers; `stop` waits until it no longer does.
    capture_->start([this, writer = writer_, clock = clock_, track = track_](const AudioBuffer& buffer) {
      delivery_.delivered(now_());
      writer->appendAudio(track, buffer, *clock);
    });
  } catch (const std::exception& error) {
    throw HelperError(describeAudioFailure(error, role_, id_));
  }
  // Watched from its start: a capture may start without sound yet (it
  // waits a while for the first), and one that sends none is told.
  delivery_.start(now_());
}

void AudioInput::stop() { capture_->stop(); }

double AudioInput::level(uint64_t nowNs) const {
  if (delivery_.quiet(nowNs)) return 0;
  return micLevel(capture_->averagePowerLevels());
}

void AudioInput::watch(uint64_t nowNs) {
  if (delivery_.stallToTell(nowNs) && warn_) {
    const auto seconds = std::to_string(delivery_.stallAfterNs() / 1'000'000'000);
    warn_(stoppedWarning(what_, "nothing came from it for " + seconds + " s"));
  }
}

// ---- camera ----

CameraInput::CameraInput(std::unique_ptr<CameraCapture> camera, std::string id, std::shared_ptr<FrameTrack> track,
                         Warn warn)
    : camera_(std::move(camera)), id_(std::move(id)), track_(std::move(track)), warn_(std::move(warn)) {}

CameraInput::~CameraInput() { camera_->stop(); }

void CameraInput::start() {
  try {
    camera_->start(static_cast<int>(track_->width()), static_cast<int>(track_->height()),
                   std::make_shared<TrackSink>(track_, camera_->name(), warn_));
  } catch (const std::exception& error) {
    throw HelperError(describeCameraFailure(error, id_, camera_->name()));
  }
}

void CameraInput::stop() { camera_->stop(); }

}  // namespace vorn

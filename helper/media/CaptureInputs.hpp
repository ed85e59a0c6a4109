#pragma once
// The camera and the audio captures as inputs of a take: each feeds the
// camera file ("camera.mp4"), the camera its video track, the microphone its
// "mic" track, the system audio its "system" track. Their failures to open
// or start are worded here for the person; a device lost while the take runs
// is told once on standard error and the take goes on (the track keeps its
// last picture, or silence).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AudioCapture.hpp"
#include "CameraCapture.hpp"
#include "media/FrameTrack.hpp"
#include "media/TakeInput.hpp"
#include "media/TakeWriter.hpp"
#include "vorn/core/AudioLevel.hpp"
#include "vorn/core/TakeClock.hpp"

namespace vorn {

/// What a take that may not use the microphone or the camera is told, be
/// it before the device is opened or by the device itself.
inline constexpr const char* kMicrophonePermission =
    "Microphone permission is missing. Grant it in System Settings > Privacy & Security > Microphone (turn on vorn), "
    "or record without the microphone.";
inline constexpr const char* kCameraPermission =
    "Camera permission is missing. Grant it in System Settings > Privacy & Security > Camera (turn on vorn), or "
    "record without the camera.";

/// What an audio capture records, for its messages.
enum class AudioRole { microphone, systemAudio };

/// The message for a failure to open or start an audio capture of `role`
/// (`id`: the microphone id asked for); any other error's own text.
std::string describeAudioFailure(const std::exception& error, AudioRole role, const std::string& id);
/// The message for a failure to open or start the camera `id`, called `name`.
std::string describeCameraFailure(const std::exception& error, const std::string& id, const std::string& name);

class AudioInput final : public TakeInput {
 public:
  using Warn = std::function<void(const std::string&)>;
  using Now = std::function<uint64_t()>;
  /// Hands every buffer of `capture` to `writer`'s track `track`, re-timed
  /// on `clock`. `warn` writes one line on standard error; `now` reads the
  /// host clock (the one `level` and `watch` are asked at).
  AudioInput(std::unique_ptr<AudioCapture> capture, AudioRole role, std::string id, std::string track,
             std::shared_ptr<TakeWriter> writer, std::shared_ptr<const TakeClock> clock, Warn warn, Now now);
  ~AudioInput() override;

  /// Throws HelperError worded by `describeAudioFailure`.
  void start() override;
  void stop() override;
  /// The level rule over the channels' power of the last 125 ms; 0 while
  /// nothing comes from the capture. From any thread.
  double level(uint64_t nowNs) const;
  /// Tells a capture that has sent nothing for a while (2 s, the system
  /// audio 4 s), once for each such stall, in the words of a loss. From any
  /// one thread at a time.
  void watch(uint64_t nowNs);

 private:
  std::unique_ptr<AudioCapture> capture_;
  const AudioRole role_;
  const std::string id_;
  const std::string track_;
  std::shared_ptr<TakeWriter> writer_;
  std::shared_ptr<const TakeClock> clock_;
  Warn warn_;
  Now now_;
  // Shared with the capture's thread, which outlives no `stop`.
  DeliveryWatch delivery_;
  std::string what_;  // the capture as its warnings name it
};

class CameraInput final : public TakeInput {
 public:
  using Warn = std::function<void(const std::string&)>;
  /// Feeds `track` (which must share its writer's life) with pictures of
  /// `camera` at the track's size. `warn` writes one line on standard error
  /// when the camera is lost while it runs.
  CameraInput(std::unique_ptr<CameraCapture> camera, std::string id, std::shared_ptr<FrameTrack> track, Warn warn);
  ~CameraInput() override;

  /// Throws HelperError worded by `describeCameraFailure`.
  void start() override;
  void stop() override;

 private:
  std::unique_ptr<CameraCapture> camera_;
  const std::string id_;
  std::shared_ptr<FrameTrack> track_;
  Warn warn_;
};

}  // namespace vorn

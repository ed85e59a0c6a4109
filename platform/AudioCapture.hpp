#pragma once
// Audio capture: one input of a take, the microphone or the system audio,
// each captured on its own (system audio is not part of the screen stream).
//
// On Linux a record stream of the audio server through libpulse, which
// serves PulseAudio and PipeWire's PulseAudio server alike: the microphone
// is a source by name, the system audio the monitor source of the default
// sink. The implementation will live in pulse/, beside the device listing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AudioBuffer.hpp"

namespace vorn {

/// Domain of audio capture errors (PlatformError::domain).
inline constexpr const char* kAudioCaptureErrorDomain = "AudioCapture";

/// Audio capture's error codes (PlatformError::code in kAudioCaptureErrorDomain).
enum class AudioCaptureErrorCode : int64_t {
  /// No audio server answered (none running, or none in time).
  serverUnavailable = 1,
  /// The server refused us access.
  accessDenied = 2,
  /// No source has the asked-for name (unplugged), or the server has no
  /// default sink to take the monitor of.
  noSuchSource = 3,
  /// The record stream failed to open, or failed while running.
  streamFailed = 4,
  /// The source serves another user and refuses a second. The error's
  /// text is the source's description.
  busy = 5,
};

/// The number a PlatformError carries for `code`.
constexpr int64_t errorNumber(AudioCaptureErrorCode code) { return static_cast<int64_t>(code); }

/// Which audio a capture records.
struct AudioSource {
  enum class Kind { input, outputMonitor };
  Kind kind = Kind::input;
  /// Kind input: a source name as `CaptureDeviceInfo::uniqueID` lists it
  /// (CaptureDevices.hpp), or "default" for the server's default source.
  std::string id;

  static AudioSource input(std::string id) { return {Kind::input, std::move(id)}; }
  /// What the computer plays: the monitor source of the default sink, and
  /// of the next one when the default changes or goes away.
  static AudioSource systemOutput() { return {Kind::outputMonitor, {}}; }
};

/// Every buffer comes at this rate, as 32-bit float interleaved samples: the
/// rate of the take's audio tracks. (The capture resamples only to steer its
/// speed by a hair, so that its buffers stay contiguous on the host clock.)
inline constexpr int kAudioCaptureSampleRate = 48'000;

struct AudioCaptureSettings {
  AudioSource source;
  int channels = 1;  ///< 1 for the microphone, 2 for the system audio
  /// The label of the thread that delivers the buffers ("vorn.camera.audio"
  /// for the microphone, "vorn.screen.audio" for the system audio).
  std::string threadName;
};

/// One running capture. Buffers reach the handler on the capture's own
/// thread, in order, each stamped with the host-clock instant
/// (CLOCK_MONOTONIC) of its first sample: the stream's timing, now minus its
/// latency, as a time line that keeps consecutive buffers contiguous except
/// across a real gap (AudioTimeline). The handler must not block.
class AudioCapture {
 public:
  using Handler = std::function<void(const AudioBuffer&)>;

  virtual ~AudioCapture() = default;
  /// The source as opened: its name and description ("default" and the
  /// monitor resolved to the server's own source).
  virtual const std::string& sourceName() const = 0;
  virtual const std::string& sourceDescription() const = 0;
  /// Starts delivering to `handler`; returns once the stream records and
  /// the server sends its sound, or a few seconds after it records without
  /// (a source with nothing to send: the caller watches for that). Throws
  /// PlatformError (kAudioCaptureErrorDomain).
  virtual void start(Handler handler) = 0;
  /// Called once, on the capture's thread, when the running stream ends by
  /// itself (the device went away, the server quit), with the server's
  /// reason. No buffer comes after it. Set before `start`.
  virtual void setOnFailure(std::function<void(const std::string& reason)> handler) = 0;
  /// Returns once no handler call runs or will come; stopping twice, or a
  /// capture never started, is harmless.
  virtual void stop() = 0;
  /// The loudness of each channel: RMS in dBFS over the last 125 ms (0 at
  /// full scale, negative below). Empty before the first buffer. From any
  /// thread; the level rule itself (the loudest channel) is the caller's.
  virtual std::vector<double> averagePowerLevels() const = 0;
};

/// Connects to the audio server and opens the record stream, not yet
/// delivering. Throws PlatformError (kAudioCaptureErrorDomain), within a
/// limit of its own when the server does not answer.
std::unique_ptr<AudioCapture> openAudioCapture(const AudioCaptureSettings& settings);

}  // namespace vorn

#pragma once
// The speech engine of `transcribe`: a recognition model for one locale that
// turns a recording's 16 kHz mono audio into timed utterances, each with the
// segments (words) it was recognised from. Recognition runs on the device
// only. Splitting an utterance's span among its words and tidying the word
// list are rules of the core (Transcript.hpp), not of the engine.
//
// On Linux pocketsphinx with the models Debian installs (en-US), its
// voice-activity detector cutting utterances at pauses. It lives in
// pocketsphinx/, built as the speech module (SpeechModule.hpp).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

/// Domain of the speech engine's errors (PlatformError::domain).
inline constexpr const char* kSpeechErrorDomain = "Speech";

/// The speech engine's error codes (PlatformError::code in kSpeechErrorDomain).
enum class SpeechErrorCode : int64_t {
  /// The locale's model is installed but cannot be loaded.
  modelUnreadable = 1,
  /// Recognition failed on the way.
  recognitionFailed = 2,
};

/// The number a PlatformError carries for `code`.
constexpr int64_t errorNumber(SpeechErrorCode code) { return static_cast<int64_t>(code); }

/// The audio every engine takes: 32-bit float, one channel, at this rate.
inline constexpr int kSpeechSampleRate = 16'000;

/// One recognised word (or the engine's unit of it) with its own times, in
/// milliseconds from the start of the audio.
struct SpeechSegment {
  std::string text;
  int64_t startMs = 0;
  int64_t endMs = 0;
  bool operator==(const SpeechSegment&) const = default;
};

/// One stretch of speech between pauses: its text, its time range and the
/// segments it was made of. Silences and fillers are in neither.
struct Utterance {
  std::string text;
  int64_t startMs = 0;
  int64_t endMs = 0;
  std::vector<SpeechSegment> segments;
  bool operator==(const Utterance&) const = default;
};

/// One pass of recognition over one recording: feed its samples from its
/// start, in order, then finish. Used from one thread.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  /// The locale the model serves, in BCP 47 form ("en-US"): the wanted one,
  /// or the equivalent one that has a model.
  virtual const std::string& locale() const = 0;
  /// The next samples (kSpeechSampleRate, mono). Throws PlatformError
  /// (kSpeechErrorDomain).
  virtual void feed(std::span<const float> samples) = 0;
  /// Ends the audio and gives every utterance, in order. Throws
  /// PlatformError (kSpeechErrorDomain).
  virtual std::vector<Utterance> finish() = 0;
};

/// The engine for `locale` (a BCP 47 or POSIX identifier), loading its
/// model; null when no installed model serves it or an equivalent locale.
/// Throws PlatformError (kSpeechErrorDomain) when the model is there but
/// cannot be loaded, and HelperError "The speech module <path> could not be
/// loaded: <reason>" when the module is missing or broken.
std::unique_ptr<SpeechEngine> loadSpeechEngine(std::string_view locale);

}  // namespace vorn

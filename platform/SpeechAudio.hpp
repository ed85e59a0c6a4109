#pragma once
// The audio `transcribe` hears: the first audio track of any media file
// FFmpeg reads, decoded to 16 kHz mono float on the recording's own time line
// and written to a CAF file, then read back in pieces for the speech engine.
// Both run inside the media module (MediaModule.hpp); a file is streamed
// through, never held whole, whatever its length.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "SpeechEngine.hpp"  // kSpeechSampleRate: the audio is written as every engine takes it

namespace vorn {

/// Domain of the errors an input's audio gives (PlatformError::domain); the
/// error's text is FFmpeg's reason.
inline constexpr const char* kSpeechAudioErrorDomain = "SpeechAudio";

enum class SpeechAudioErrorCode : int64_t {
  /// The file has no audio track.
  noAudioTrack = 1,
  /// The file cannot be opened as media, or its audio cannot be decoded at all.
  unreadable = 2,
  /// Reading or decoding failed part of the way.
  undecodable = 3,
};

constexpr int64_t errorNumber(SpeechAudioErrorCode code) { return static_cast<int64_t>(code); }

/// The first audio track of an opened media file.
class SpeechAudioSource {
 public:
  virtual ~SpeechAudioSource() = default;
  /// Decodes the track into `cafPath` (an existing file, replaced) as 16 kHz
  /// mono 32-bit float PCM: silence before the first sample and in every
  /// hole between packets, so a sample lies at its time in the recording.
  /// Refuses (undecodable) a file whose holes add up to more than
  /// `maxSilenceSeconds` of silence, so that a hostile time stamp cannot
  /// fill the disk; the decoded audio itself may run as long as the file
  /// holds. Throws PlatformError: kSpeechAudioErrorDomain for the input,
  /// FFmpeg's movie domain for writing.
  virtual void writeCaf(const std::string& cafPath, int64_t maxSilenceSeconds) = 0;
};

/// Opens `path` (any container FFmpeg demuxes from a local file; none that
/// would open further files or URLs) and finds its first audio track. Throws
/// PlatformError (kSpeechAudioErrorDomain: unreadable, noAudioTrack).
std::unique_ptr<SpeechAudioSource> openSpeechAudio(const std::string& path);

/// Reads a CAF file written by writeCaf and hands its samples to `consume`
/// in order, in pieces of at most `maxPiece` samples. Throws PlatformError.
void readSpeechAudio(const std::string& cafPath, size_t maxPiece,
                     const std::function<void(std::span<const float>)>& consume);

}  // namespace vorn

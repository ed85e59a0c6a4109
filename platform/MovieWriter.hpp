#pragma once
// The movie writer: one MPEG-4 file with H.264 video and named AAC audio
// tracks, fed one picture or audio buffer at a time. Every call on a writer
// and its inputs comes from one thread (the owner's serial queue); appends
// answer yes or no at once.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioBuffer.hpp"
#include "MediaTime.hpp"
#include "MovieReader.hpp"
#include "Picture.hpp"
#include "vorn/core/VideoSettings.hpp"

namespace vorn {

enum class MovieWriterStatus { unknown, writing, completed, failed, cancelled };

class VideoWriterInput {
 public:
  virtual ~VideoWriterInput() = default;
  /// A picture buffer of the input's size from its pool, or null when none
  /// can be had. Safe to call from any thread.
  virtual PictureRef makePicture() = 0;
  virtual bool isReadyForMoreMediaData() const = 0;
  /// Appends a picture made by `makePicture` at a time on the movie's time line.
  /// A picture is not changed once appended: appended again, it is the same
  /// (until its holder fills it anew and says so, `markChanged`).
  virtual bool append(const PictureBuffer& picture, MediaTime presentationTime) = 0;
  virtual void markAsFinished() = 0;
  /// Appends a coded picture of another stream whose parameter sets are this
  /// input's (an input made by addVideoInputFollowing) at a time on the
  /// movie's time line. The encoder gives out what it holds first and takes
  /// no more pictures after it. False on any other input.
  virtual bool appendCoded(const CodedPicture& /*picture*/, MediaTime /*presentationTime*/) { return false; }
  /// Steps of analysis effort the encoder can be set to while it runs, from
  /// its full effort (0) down; 1 when it has only the one it started with.
  virtual int effortSteps() const { return 1; }
  /// Sets the effort for the pictures appended from now on; ignored outside
  /// 0 … effortSteps() − 1.
  virtual void setEffort(int /*step*/) {}
};

class AudioWriterInput {
 public:
  virtual ~AudioWriterInput() = default;
  virtual bool isReadyForMoreMediaData() const = 0;
  /// Appends a buffer whose presentation time is on the movie's time line.
  virtual bool append(const AudioBuffer& buffer) = 0;
  virtual void markAsFinished() = 0;
};

class MovieWriter {
 public:
  virtual ~MovieWriter() = default;
  /// An H.264 input with these settings; null when it cannot be added.
  /// Inputs belong to the writer and live as long as it does. A real-time
  /// input (a live capture) is encoded for low delay and memory, and a
  /// picture appended again unchanged costs almost nothing; a file's input
  /// (trim) is encoded for the best picture at its bitrate.
  virtual VideoWriterInput* addVideoInput(const H264Settings& settings, bool realTime) = 0;
  /// A real-time H.264 input (the take writer's) whose encoder writes
  /// exactly the parameter sets (SPS and PPS, byte for byte) of the decoder
  /// configuration `avcC`, so that coded pictures of that stream can follow
  /// its own (appendCoded); null, and nothing added, when they differ.
  virtual VideoWriterInput* addVideoInputFollowing(const H264Settings& /*settings*/,
                                                   const std::vector<uint8_t>& /*avcC*/) {
    return nullptr;
  }
  /// An AAC input carrying `name` as its track's handler name; null when it
  /// cannot be added.
  virtual AudioWriterInput* addAudioInput(const std::string& name, const AacSettings& settings) = 0;
  /// Writes the movie in fragments of at most `interval` (and one at every
  /// key frame), each with its own index and handed to the file as soon as
  /// it is complete, so that a file cut off at any moment (the process
  /// killed, the disk full) plays up to its last whole fragment; a write
  /// that fails leaves the file at the end of that fragment. `finishWriting`
  /// then makes an ordinary file of it with its index first, or keeps the
  /// fragments when it cannot. Before `startWriting` only; without it the
  /// index is written only at the end.
  virtual void setMovieFragmentInterval(MediaTime interval) = 0;
  /// Starts writing, with the session opening at time zero.
  virtual bool startWriting() = 0;
  /// Where the movie ends: media after this time is left out.
  virtual void endSession(MediaTime at) = 0;
  /// Writes what is pending and closes the file; blocks until done. The
  /// status is then completed or failed. A finish cut short (the process
  /// killed) may leave a file named after this one followed by ".sb-" beside it.
  virtual void finishWriting() = 0;
  /// Stops writing and closes the file, unfinished.
  virtual void cancelWriting() = 0;
  virtual MovieWriterStatus status() const = 0;
  /// The reason for a failure, in the component's words; none when it gave none.
  virtual std::optional<std::string> error() const = 0;
};

/// A writer of an MPEG-4 file at `path`, optimised for network use (its index
/// before its media, once finished). Throws PlatformError when the file
/// cannot be made.
std::unique_ptr<MovieWriter> makeMovieWriter(const std::string& path);

/// Removes what a finish cut short may have left beside the movie at `path`
/// (entries named after it followed by ".sb-"). Failures are ignored.
void removeMovieLeftovers(const std::string& path);

}  // namespace vorn

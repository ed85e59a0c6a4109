#pragma once
// The movie reader: tracks of a recorded movie decoded one buffer at a time
// within a time range. The FFmpeg implementation lives in ffmpeg/.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioBuffer.hpp"
#include "MediaTime.hpp"

namespace vorn {

/// A decoded picture, kept in the decoder's own layout until it is used.
class DecodedPicture {
 public:
  virtual ~DecodedPicture() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  /// Converts the picture into bi-planar 4:2:0 (NV12, video range) planes of
  /// `width` × `height`. False when the sizes differ or the conversion fails.
  virtual bool copyToNV12(uint8_t* luma, int lumaBytesPerRow, uint8_t* chroma, int chromaBytesPerRow, int width,
                          int height) const = 0;
};

struct VideoSample {
  MediaTime presentationTime;
  std::shared_ptr<const DecodedPicture> picture;  ///< null: the sample carries no picture
};

class VideoTrackOutput {
 public:
  virtual ~VideoTrackOutput() = default;
  /// The next picture in presentation order, or none when the range is done
  /// or reading failed (the reader's status tells which).
  virtual std::optional<VideoSample> copyNextSample() = 0;
  /// The picture the next copyNextSample will give, decoded if need be and
  /// left in place; null when there is none. Its size is the track's true
  /// size: some containers leave it to the decoder (MP4 with MPEG-4 Visual).
  virtual std::shared_ptr<const DecodedPicture> peekPicture() = 0;
};

class AudioTrackOutput {
 public:
  virtual ~AudioTrackOutput() = default;
  /// The next buffer (interleaved 32-bit float) in presentation order, or
  /// none as above.
  virtual std::optional<AudioBuffer> copyNextSample() = 0;
};

enum class MovieReaderStatus { unknown, reading, completed, failed };

/// Reads tracks of one movie within [start, end): the video output begins
/// with the picture shown at `start`; audio buffers are those that overlap
/// the range, whole. Each output may be read on its own thread, at the same
/// time as the others.
class MovieReader {
 public:
  virtual ~MovieReader() = default;
  /// The `index`-th video track (of MovieAsset::videoTracks), decoded.
  virtual VideoTrackOutput* addVideoOutput(size_t index) = 0;
  /// The `index`-th audio track, decoded and converted to `channels` at `sampleRate`.
  virtual AudioTrackOutput* addAudioOutput(size_t index, int channels, int sampleRate) = 0;
  /// Opens the outputs at the range's start. False when that fails (see error).
  virtual bool startReading() = 0;
  virtual MovieReaderStatus status() const = 0;
  virtual std::optional<std::string> error() const = 0;
};

/// A reader of `path` within [start, end). Outputs are added before startReading.
std::unique_ptr<MovieReader> makeMovieReader(const std::string& path, MediaTime start, MediaTime end);

// ---- Copying coded H.264 ----

/// One coded picture of an H.264 track as an Annex B byte stream (start
/// codes before its NAL units), untouched otherwise.
struct CodedPicture {
  int64_t frame = 0;  ///< its position in the track, from 0
  bool key = false;
  std::vector<uint8_t> annexB;
};

/// The coded pictures of a track from one position on, in order, without
/// decoding them.
class CodedVideoSource {
 public:
  virtual ~CodedVideoSource() = default;
  /// The next picture; none at the end of the track or on a failure (see error).
  virtual std::optional<CodedPicture> next() = 0;
  virtual std::optional<std::string> error() const = 0;
};

/// How a cut of a movie's first video track can copy its coded pictures: the
/// track has the shape of the take writer's H.264 (High profile, 4-byte NAL
/// lengths, exactly `fps` frames per second at evenly spaced times from 0,
/// each picture shown when it is decoded, a key frame at least every
/// `maxKeyInterval` frames), and the cut reaches past a key frame that is an
/// IDR picture. Output frame k of the cut shows source frame `firstFrame` + k;
/// the first `headFrames` of them lie before that key frame and must be
/// decoded and encoded again, the rest are copied.
struct H264CopyPlan {
  int width = 0, height = 0;
  /// The track's decoder configuration (avcC), with its parameter sets.
  std::vector<uint8_t> configuration;
  int64_t firstFrame = 0;
  int64_t headFrames = 0;
};

/// The plan for `frames` output frames at `fps` from `start`, or none when the
/// track has another shape or the cut copies nothing. Never throws.
std::optional<H264CopyPlan> planH264Copy(const std::string& path, MediaTime start, int64_t frames, int fps,
                                         int64_t maxKeyInterval);

/// The coded pictures of the first video track from position `fromFrame` on.
/// Throws PlatformError when the file cannot be opened.
std::unique_ptr<CodedVideoSource> openCodedVideo(const std::string& path, int64_t fromFrame);

}  // namespace vorn

#pragma once
// The movie reader: a recorded movie opened for its duration and tracks, the
// still picture shown at a moment, and its tracks decoded one buffer at a
// time within a time range. The FFmpeg implementation lives in ffmpeg/.
//
// Every failure of the media libraries is thrown as a PlatformError carrying
// the library's own text, unchanged.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreenCaptureService.hpp"  // StillImage

namespace vorn {

/// Domain of the media libraries' errors (PlatformError::domain).
inline constexpr const char* kMovieErrorDomain = "FFmpeg";

/// A picture transform as a 3 × 3 matrix (16.16 fixed point, the last column
/// 2.30), laid out the way MP4 track headers store it: a point (x, y) on a
/// screen whose y points down goes to (x·m[0] + y·m[3] + m[6], x·m[1] + y·m[4] + m[7]).
using DisplayMatrix = std::array<int32_t, 9>;
inline constexpr DisplayMatrix kIdentityMatrix{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

struct MovieVideoTrack {
  int width = 0;  ///< natural size: the coded picture before any transform
  int height = 0;
  DisplayMatrix transform = kIdentityMatrix;
};

struct MovieAudioTrack {
  std::string name;  ///< the track's handler name
  int channels = 0;  ///< 0 when the track describes none
  int sampleRate = 0;
};

class MovieAsset {
 public:
  virtual ~MovieAsset() = default;
  /// The movie's length in seconds.
  virtual double durationSeconds() const = 0;
  /// Video tracks (attached cover pictures aside) and audio tracks, in file order.
  virtual const std::vector<MovieVideoTrack>& videoTracks() const = 0;
  virtual const std::vector<MovieAudioTrack>& audioTracks() const = 0;
  /// The picture of the first video track shown at value / timescale seconds,
  /// with no tolerance on either side (the frame whose time is the latest not
  /// after the moment; the first frame for a moment before it), turned by the
  /// track's transform, at the movie's own size.
  virtual StillImage imageAt(int64_t value, int32_t timescale) const = 0;
};

/// Opens the MPEG-4 or QuickTime movie at `path` (a local file, never a URL).
/// Throws PlatformError when it is not one or cannot be read.
std::unique_ptr<MovieAsset> openMovieAsset(const std::string& path);

// ---- Reading tracks within a time range ----

/// A time as value / timescale seconds.
struct TrackTime {
  int64_t value = 0;
  int32_t timescale = 1;
  double seconds() const { return static_cast<double>(value) / timescale; }
};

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
  TrackTime presentationTime;
  std::shared_ptr<const DecodedPicture> picture;  ///< null: the sample carries no picture
};

/// Interleaved 32-bit float PCM.
struct AudioSample {
  TrackTime presentationTime;
  TrackTime duration;
  int sampleRate = 0;
  int channels = 0;
  int64_t sampleCount = 0;  ///< samples per channel
  std::shared_ptr<const uint8_t[]> data;
};

class VideoTrackOutput {
 public:
  virtual ~VideoTrackOutput() = default;
  /// The next picture in presentation order, or none when the range is done
  /// or reading failed (the reader's status tells which).
  virtual std::optional<VideoSample> copyNextSample() = 0;
};

class AudioTrackOutput {
 public:
  virtual ~AudioTrackOutput() = default;
  /// The next buffer in presentation order, or none as above.
  virtual std::optional<AudioSample> copyNextSample() = 0;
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
std::unique_ptr<MovieReader> makeMovieReader(const std::string& path, TrackTime start, TrackTime end);

/// Clockwise quarter turns (0 to 3) and the mirror that `m` asks of a picture:
/// mirror left to right first, then turn. Angles between quarter turns go to
/// the nearest one.
struct PictureTurn {
  int quarterTurns = 0;
  bool mirrored = false;
  bool operator==(const PictureTurn&) const = default;
};
PictureTurn pictureTurn(const DisplayMatrix& m);

/// `image` turned as `turn` says.
StillImage turnPicture(const StillImage& image, PictureTurn turn);

}  // namespace vorn

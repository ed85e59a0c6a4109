#pragma once
// The movie asset: a recorded movie opened for its duration and tracks, and
// the still picture shown at a moment. Its tracks are read through
// MovieReader.hpp. The FFmpeg implementation lives in ffmpeg/.
//
// Every failure of the media libraries is thrown as a PlatformError carrying
// the library's own text, unchanged.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>


namespace vorn {

// Declared only: its header (ScreenCaptureService.hpp) also declares the
// capture's own audio buffer, which clashes with the movie writer's in files
// that use both. Callers of imageAt include it themselves.
struct StillImage;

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
StillImage turnPicture(StillImage image, PictureTurn turn);

}  // namespace vorn

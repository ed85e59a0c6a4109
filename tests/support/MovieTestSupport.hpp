#pragma once
// Small movies for tests, made and inspected through FFmpeg's libraries.
//
// Every video frame shows its own index as a 4 × 4 grid of luma cells (bit i
// of the index is cell i, read left to right, top to bottom: bright 235 for 1,
// dark 16 for 0), so a decoder that lands on the wrong frame is caught however
// the encoder compressed it. Audio tracks carry a 1 kHz tone burst at every
// multiple of `markerEveryMs` of their own time line, so the onsets found in a
// decoded track tell where each piece of audio came from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

struct AudioTrackSpec {
  std::string name;  ///< handler name of the track ("mic", "system", …)
  int channels = 2;
  int sampleRate = 48000;
};

struct MovieSpec {
  bool video = true;
  int width = 160;
  int height = 120;
  int fps = 30;         ///< frame rate when `frameTimesS` is empty
  int64_t frames = 30;  ///< frame count when `frameTimesS` is empty
  /// Explicit presentation times in seconds (a variable frame rate); when
  /// given, frame i shows index i and is stamped frameTimesS[i].
  std::vector<double> frameTimesS;
  int gop = 30;      ///< key frame interval in frames
  int bFrames = 0;   ///< B-frames between references (reordered streams)
  /// Display matrix: how far a player turns the picture clockwise (90 for a
  /// portrait phone movie stored landscape).
  std::optional<double> rotationDegrees;
  std::vector<AudioTrackSpec> audio;
  /// Length of the audio tracks; the video's length when not given.
  std::optional<double> audioSeconds;
  /// Where the audio tracks start on the movie's time line (audio that
  /// begins late); their markers count from there.
  double audioStartS = 0;
  int markerEveryMs = 100;
  int markerLengthMs = 20;
  std::string videoHandler;  ///< empty: the muxer's default
  /// FFmpeg's name of the video encoder: "libx264", "libx265", "mpeg4",
  /// "libvpx-vp9", "mjpeg", "prores_ks", … (B-frames only for the first two).
  std::string videoEncoder = "libx264";
};

/// Writes `recipe` as an MP4 file, or a QuickTime one when the path ends in
/// ".mov" (video through `videoEncoder`, H.264 by default; AAC through
/// FFmpeg's encoder). Throws std::runtime_error on any failure.
void makeMovie(const std::string& path, const MovieSpec& recipe);

struct StreamInfo {
  std::string type;   ///< "video", "audio", or "other"
  std::string codec;  ///< FFmpeg's codec name ("h264", "aac", …)
  std::string handlerName;
  std::string profile;  ///< codec profile name ("High", "LC", …) or empty
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  int64_t bitRate = 0;
  double rotationDegrees = 0;  ///< clockwise turn of the display matrix, 0..360; 0 when none
  std::string colorPrimaries, colorTransfer, colorSpace, colorRange, chromaLocation;  ///< FFmpeg's names
  int64_t packets = 0;                                     ///< packets in the file
};

struct MovieInfo {
  double durationS = 0;  ///< the container's duration
  std::vector<StreamInfo> streams;
  std::vector<std::string> brands;  ///< "major_brand" and "compatible_brands" tags
  bool moovBeforeMdat = false;      ///< the index comes first (fast start)
  bool fragmented = false;          ///< media in fragments, each with its own index (moof boxes)
};

/// Streams and container facts. Throws std::runtime_error when the file does
/// not open.
MovieInfo probeMovie(const std::string& path);

struct DecodedVideo {
  int width = 0;
  int height = 0;
  std::vector<double> timesS;  ///< presentation time of each decoded frame, in order
  std::vector<int> indices;    ///< the index each frame shows (-1: unreadable)
  int keyFrames = 0;
  std::vector<int> keyFrameIndices;  ///< positions of the key frames in decoding order
  int bFrames = 0;  ///< frames coded as B pictures
  std::vector<int> packetSizes;  ///< bytes of each packet, in decoding order
  /// What the decoder said about the stream: errors, concealment, and gaps
  /// in frame numbers (which it would otherwise fill without a word).
  std::vector<std::string> decoderComplaints;
  /// Each frame's luma, rows `width` bytes apart (only when asked for).
  std::vector<std::vector<uint8_t>> lumas;
};

/// Decodes every frame of the first video stream, keeping each frame's luma
/// when `keepLuma`.
DecodedVideo decodeVideo(const std::string& path, bool keepLuma = false);

struct DecodedAudio {
  int sampleRate = 0;
  int channels = 0;
  double firstS = 0;     ///< presentation time of the first decoded sample
  int64_t samples = 0;   ///< decoded samples per channel
  std::vector<double> markerOnsetsS;  ///< onsets of the tone bursts, on the file's time line
};

/// Decodes the audio stream that is the `ordinal`-th audio stream of the file.
DecodedAudio decodeAudio(const std::string& path, int ordinal = 0);

/// Onsets of the tone bursts in `samples` (one channel at `sampleRate`) whose
/// first sample lies at `firstS` seconds.
std::vector<double> markerOnsets(const std::vector<float>& samples, int sampleRate, double firstS);

/// Draws `index` into a luma plane as `makeMovie` draws its frames (for
/// pictures that a test hands to a writer itself).
void drawFrameIndex(uint8_t* luma, int stride, int width, int height, int index);
/// Sample n of the tone-burst audio that `makeMovie` writes at `rate`.
double markerSample(int64_t n, int rate, int everyMs, int lengthMs);

/// A picture as 8-bit gray, one byte per pixel, rows packed.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

/// The index shown by a picture drawn by `makeMovie`, or -1 when a cell is
/// neither clearly bright nor clearly dark.
int readFrameIndex(const uint8_t* luma, int stride, int width, int height);
int readFrameIndex(const GrayImage& image);

/// Reads a PNG file as gray (the mean of its colour channels). Throws on failure.
GrayImage readPNGGray(const std::string& path);
/// The PNG's width, height, bit depth and colour type (from its header chunk).
struct PNGHeader {
  int width = 0, height = 0, bitDepth = 0, colorType = 0;
};
PNGHeader readPNGHeader(const std::string& path);

/// The picture turned clockwise by a multiple of 90 degrees.
GrayImage rotateClockwise(const GrayImage& image, int degrees);

/// Writes `bytes` to `path`, replacing it.
void writeFile(const std::string& path, const std::string& bytes);
/// The first `bytes` bytes of `from`, written to `to`.
void truncateCopy(const std::string& from, const std::string& to, size_t bytes);
std::string readFile(const std::string& path);

}  // namespace vorn::test

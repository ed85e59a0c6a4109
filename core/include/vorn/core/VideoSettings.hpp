#pragma once
// What the movie files of a take are encoded with: the H.264 settings of a
// video track, the AAC settings of an audio track, and the screen bitrate
// rule. Plain values; the movie writer turns them into encoder options.
#include <cstdint>

namespace vorn {

/// Colour description code points of ITU-T H.273 (the numbers that H.264's
/// VUI carries and that FFmpeg's AVColorPrimaries, AVColorTransferCharacteristic
/// and AVColorSpace use).
namespace ColourCode {
inline constexpr int bt709 = 1;
}

enum class H264Profile { high };
enum class H264Entropy { cavlc, cabac };

struct H264Settings {
  int64_t width = 0;
  int64_t height = 0;
  // Screens are tagged BT.709 throughout, so players neither shift colours
  // nor guess from the picture size.
  int colourPrimaries = ColourCode::bt709;
  int transferFunction = ColourCode::bt709;
  int yCbCrMatrix = ColourCode::bt709;
  /// Pictures are 4:2:0 in video (limited) range, as the converter makes them.
  bool fullRange = false;
  /// High profile; the level is left to the encoder to fit size and rate.
  H264Profile profile = H264Profile::high;
  int64_t averageBitRate = 0;  // bits per second
  int64_t expectedSourceFrameRate = 0;
  /// A key frame at least every two seconds, so seeking stays cheap.
  int64_t maxKeyFrameInterval = 0;
  /// No B-frames: frames leave the encoder in order, as they come in.
  bool allowFrameReordering = false;
  H264Entropy entropy = H264Entropy::cabac;
  bool operator==(const H264Settings&) const = default;
};

H264Settings h264Settings(int64_t width, int64_t height, int64_t fps, int64_t bitrate);

struct AacSettings {
  int64_t sampleRate = 48000;
  int64_t channels = 0;
  int64_t bitRate = 0;  // bits per second
  bool operator==(const AacSettings&) const = default;
};

/// AAC at 48 kHz: 128 kbit/s for a mono track, 160 kbit/s otherwise.
AacSettings aacSettings(int64_t channels);

namespace Bitrate {
inline constexpr int64_t screenFloor = 1'500'000;
inline constexpr int64_t screenCeiling = 7'000'000;
/// Average bitrate of a screen video: 0.08 bits per pixel per frame, within
/// 1.5 to 7 Mbit/s.
int64_t screen(int64_t width, int64_t height, int64_t fps);
}  // namespace Bitrate

}  // namespace vorn

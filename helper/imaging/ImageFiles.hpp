#pragma once
// Picture files: PNG and JPEG writing of captured stills, and the reduced
// decoding of a picture file (the desktop picture) to a bounded size.
//
// JPEG goes through libjpeg-turbo, whose scaled DCT decoding gives a reduced
// picture without decoding the full one; PNG through libpng; other formats
// through FFmpeg's image decoders in the media module (MediaModule.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "vorn/core/Sizing.hpp"

#include "vorn/core/Stills.hpp"

namespace vorn {

/// Writes `image` as a PNG file at `path`, making its parent directory first
/// (the file system's error is passed up unchanged). Throws HelperError
/// "Could not write " + path when the file cannot be written; no partial file
/// is left behind.
void writePNG(const StillImage& image, const std::string& path);

/// As writePNG, as a JPEG of quality 0.88.
void writeJPEG(const StillImage& image, const std::string& path);

/// The JPEG quality of writeJPEG, on libjpeg's 0..100 scale.
inline constexpr int kJpegQuality = 88;

/// Decodes the first picture of the file at `path`, turned by its EXIF
/// orientation, reduced so that both sides are at most `maxSide` pixels (never
/// enlarged). Nothing when the path is missing or a directory, or the file is
/// not a picture that can be decoded. Throws HelperError only when a format
/// other than JPEG and PNG needs the media module and it cannot be loaded.
std::optional<StillImage> decodeStill(const std::string& path, int64_t maxSide);

// ---- The pure rules of the reduced decode, exposed for tests ----

/// A scaling factor num/denom of the JPEG decoder.
struct ScaleFactor {
  int num = 1;
  int denom = 1;
  bool operator==(const ScaleFactor&) const = default;
};

/// The decoder's size of `dimension` at `factor`: rounded up, as libjpeg does.
int64_t scaledDimension(int64_t dimension, ScaleFactor factor);

/// Of the decoder's `offered` factors, the smallest that decodes `width` x
/// `height` to at least `targetW` x `targetH` (so that the final resize only
/// ever shrinks); 1/1 when none of the reducing factors is large enough.
ScaleFactor chooseJpegScale(int64_t width, int64_t height, int64_t targetW, int64_t targetH,
                            const std::vector<ScaleFactor>& offered);

/// Turns an upright picture by an EXIF orientation (1..8; others leave it as
/// it is): the stored picture is transformed so that it displays upright.
StillImage orientImage(StillImage image, int exifOrientation);

}  // namespace vorn

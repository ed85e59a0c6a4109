#pragma once
// Arithmetic of still pictures: the pixel size asked of a screen capture, and
// the moment of a movie that a poster shows.
#include <cstdint>

#include "vorn/core/Sizing.hpp"

namespace vorn {

/// Pixel size of a still of a frame of `frameW` x `frameH` points at `scale`
/// pixels per point: no more pixels than the content has, no wider than
/// `maxWidth`, aspect kept, each side truncated and at least 2.
PixelSize stillCaptureSize(double frameW, double frameH, double scale, int64_t maxWidth);

/// The moment (seconds) to decode for a poster at `ms` of a movie of
/// `durationS` seconds: at least 0, and a moment past the end is pulled back
/// to one frame (at 30 fps) before the end.
double posterTime(double durationS, double ms);

/// Size of a picture of `width` x `height` reduced so that its longer side is
/// at most `maxSide` (at least 1): the longer side becomes `maxSide`, the other
/// is scaled in proportion, rounded, at least 1. Pictures that already fit
/// keep their size.
PixelSize boundedSize(int64_t width, int64_t height, int64_t maxSide);

}  // namespace vorn

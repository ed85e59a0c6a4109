#pragma once
// A still picture of the screen scaled to the size asked for, from the
// X server's pictures and a screen cast's alike (both B G R X/A in memory).
#include <cstddef>
#include <cstdint>

#include "ScreenCaptureService.hpp"

namespace vorn {

/// 32 bits per pixel, B G R X/A in memory.
struct BgrxPixels {
  int width = 0;
  int height = 0;
  size_t stride = 0;
  bool premultipliedAlpha = false;  // a 32-bit-deep window; else the fourth byte means nothing
  const uint8_t* data = nullptr;
};

/// Scales BGRX/BGRA pixels to exactly `width` × `height` straight RGBA.
StillImage scaleToRgba(const BgrxPixels& pixels, int width, int height);

}  // namespace vorn

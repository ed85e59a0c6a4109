#include "MovieAsset.hpp"
#include "ScreenCaptureService.hpp"

#include <cmath>
#include <cstring>

namespace vorn {

PictureTurn pictureTurn(const DisplayMatrix& m) {
  const double a = m[0], b = m[1], c = m[3], d = m[4];
  PictureTurn turn;
  // A negative determinant mirrors; taking the mirror off first leaves a
  // plain turn, whose first row is where the x axis goes.
  turn.mirrored = a * d - b * c < 0;
  const double x = turn.mirrored ? -a : a, y = turn.mirrored ? -b : b;
  if (x == 0 && y == 0) return PictureTurn{};
  const double degrees = std::atan2(y, x) * 180.0 / 3.14159265358979323846;
  long quarters = std::lround(degrees / 90.0) % 4;
  if (quarters < 0) quarters += 4;
  turn.quarterTurns = static_cast<int>(quarters);
  return turn;
}

StillImage turnPicture(StillImage image, PictureTurn turn) {
  if (turn.quarterTurns == 0 && !turn.mirrored) return image;
  const int w = image.width, h = image.height;
  const bool swap = turn.quarterTurns % 2 == 1;
  StillImage out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.rgba.resize(image.rgba.size());
  const uint8_t* src = image.rgba.data();
  uint8_t* dst = out.rgba.data();
  for (int y = 0; y < out.height; ++y) {
    uint8_t* row = dst + static_cast<size_t>(y) * out.width * 4;
    for (int x = 0; x < out.width; ++x) {
      // Where this output pixel comes from in the (mirrored) source.
      int sx = 0, sy = 0;
      switch (turn.quarterTurns) {
        case 0: sx = x; sy = y; break;
        case 1: sx = y; sy = h - 1 - x; break;
        case 2: sx = w - 1 - x; sy = h - 1 - y; break;
        default: sx = w - 1 - y; sy = x; break;
      }
      if (turn.mirrored) sx = w - 1 - sx;
      std::memcpy(row + static_cast<size_t>(x) * 4, src + (static_cast<size_t>(sy) * w + sx) * 4, 4);
    }
  }
  return out;
}

}  // namespace vorn

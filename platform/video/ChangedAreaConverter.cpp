/*
 * Keeps an NV12 frame in step with a stream of B G R X pictures and converts again only the tiles
 * that differ. update compares tiles against a packed copy of the picture before, and convertWhole
 * refreshes both the frame and that copy. Tiles are kBandRows tall and kTileColumns wide, and
 * their flags in changed_ lie band by band.
 */
#include "video/ChangedAreaConverter.hpp"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

constexpr int kBand = Nv12Converter::kBandRows;
constexpr int kColumn = Nv12Converter::kTileColumns;

// A ceiling division that counts a partial last part: partsOf(1921, 64) is 31.
int partsOf(int length, int part) { return (length + part - 1) / part; }

}  // namespace

void ChangedAreaConverter::convert(const uint8_t* const planes[], const int strides[], SourceLayout layout, int w,
                                   int h) {
  converter_.convert(planes, strides, layout, w, h);
  // Clearing the copy makes the next update convert whole, since this picture's bytes were not
  // kept.
  last_.clear();
}

void ChangedAreaConverter::convertWhole(const uint8_t* bgrx, size_t stride, int w, int h) {
  converter_.convert(bgrx, stride, w, h);
  // When convertsRowsAlone is false no copy is kept, so every later update converts whole again.
  if (!converter_.convertsRowsAlone(w, h)) {
    last_.clear();
    return;
  }
  const size_t row = static_cast<size_t>(w) * 4;
  if (w != w_ || h != h_ || last_.empty()) {
    // Made once per picture size, not per picture.
    last_.assign(row * static_cast<size_t>(h), 0);
    changed_.assign(static_cast<size_t>(partsOf(w, kColumn)) * static_cast<size_t>(partsOf(h, kBand)), 0);
    w_ = w;
    h_ = h;
  }
  for (int y = 0; y < h; ++y)
    std::memcpy(last_.data() + static_cast<size_t>(y) * row, bgrx + static_cast<size_t>(y) * stride, row);
}

bool ChangedAreaConverter::update(const uint8_t* bgrx, size_t stride, int w, int h) {
  return update(bgrx, stride, w, h, FrameArea{0, 0, w, h});
}

bool ChangedAreaConverter::update(const uint8_t* bgrx, size_t stride, int w, int h, const FrameArea& changed) {
  // With no copy, a new size, or a picture that cannot be converted in parts, the picture is
  // converted whole and reported as changed.
  if (last_.empty() || w != w_ || h != h_ || !converter_.convertsRowsAlone(w, h)) {
    convertWhole(bgrx, stride, w, h);
    return true;
  }
  const size_t row = static_cast<size_t>(w) * 4;
  const int columns = partsOf(w, kColumn), bands = partsOf(h, kBand);
  // The tiles the changed area touches; none when it is empty.
  const int x0 = std::clamp(changed.x, 0, w), x1 = std::clamp(changed.x + changed.w, x0, w);
  const int y0 = std::clamp(changed.y, 0, h), y1 = std::clamp(changed.y + changed.h, y0, h);
  // Rounding x1 up keeps a tile the change only partly covers, and an empty area gives no tiles at
  // all.
  const int firstColumn = x0 / kColumn, endColumn = x1 > x0 ? partsOf(x1, kColumn) : firstColumn;
  const int firstBand = y0 / kBand, endBand = y1 > y0 ? partsOf(y1, kBand) : firstBand;
  int count = 0;
  for (int band = 0; band < bands; ++band) {
    const int top = band * kBand, rows = std::min(kBand, h - top);
    for (int column = 0; column < columns; ++column) {
      const int left = column * kColumn;
      const size_t bytes = static_cast<size_t>(std::min(kColumn, w - left)) * 4;
      // Tiles outside the area are reset to 0 so that flags left from the call before never cause
      // a conversion.
      if (band < firstBand || band >= endBand || column < firstColumn || column >= endColumn) {
        changed_[static_cast<size_t>(band) * static_cast<size_t>(columns) + static_cast<size_t>(column)] = 0;
        continue;
      }
      bool differs = false;
      for (int y = top; y < top + rows && !differs; ++y)
        differs = std::memcmp(bgrx + static_cast<size_t>(y) * stride + static_cast<size_t>(left) * 4,
                              last_.data() + static_cast<size_t>(y) * row + static_cast<size_t>(left) * 4, bytes) != 0;
      changed_[static_cast<size_t>(band) * static_cast<size_t>(columns) + static_cast<size_t>(column)] = differs;
      count += differs;
    }
  }
  if (count == 0) return false;
  // With 100 tiles, 76 changed gives 7600 > 7500 and converts whole, while 75 still goes tile by
  // tile.
  if (count * 100 > kWholeAbovePercent * columns * bands) {
    convertWhole(bgrx, stride, w, h);
    return true;
  }
  for (int band = 0; band < bands; ++band) {
    const int top = band * kBand, rows = std::min(kBand, h - top);
    const uint8_t* flags = changed_.data() + static_cast<size_t>(band) * static_cast<size_t>(columns);
    for (int column = 0; column < columns;) {
      if (!flags[column]) {
        ++column;
        continue;
      }
      int end = column;
      while (end < columns && flags[end]) ++end;  // a run of changed columns, converted as one area
      // The last run may reach past the right edge, so its width is clipped to w.
      const int left = column * kColumn, cols = std::min(end * kColumn, w) - left;
      for (int y = top; y < top + rows; ++y)
        std::memcpy(last_.data() + static_cast<size_t>(y) * row + static_cast<size_t>(left) * 4,
                    bgrx + static_cast<size_t>(y) * stride + static_cast<size_t>(left) * 4,
                    static_cast<size_t>(cols) * 4);
      // convertArea gets the full picture size along with the area's rows and columns.
      converter_.convertArea(bgrx + static_cast<size_t>(top) * stride + static_cast<size_t>(left) * 4, stride, w, h,
                             top, rows, left, cols);
      column = end;
    }
  }
  return true;
}

}  // namespace vorn

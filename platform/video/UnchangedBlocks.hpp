#pragma once
// Which 16 x 16 macroblocks of a picture are exactly those of the picture the
// encoder had before it. x264 analyses every macroblock of every frame
// again, still ones included (about 40 % of its time on a screen where one
// window moves); told which blocks did not change, it skips them outright
// (its "constant" macroblock info), keeping what its reference shows there.
// One compare of the two pictures costs a fraction of that.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

class UnchangedBlocks {
 public:
  /// For NV12 pictures of `width` × `height` (both even).
  UnchangedBlocks(int width, int height);

  /// The value of a macroblock that shows what it showed in the picture
  /// before (x264's X264_MBINFO_CONSTANT); changed ones are 0.
  static constexpr uint8_t kUnchanged = 1;

  /// Compares the picture (a luma plane and an interleaved Cb Cr plane of
  /// half the rows) with the one given before, keeps it for the next, and
  /// returns one value per macroblock in raster order (columns and rows
  /// rounded up to whole macroblocks), valid until the next call; null for
  /// the first picture, which has nothing to be compared with.
  const uint8_t* update(const uint8_t* luma, int lumaStride, const uint8_t* chroma, int chromaStride);

  int columns() const { return columns_; }
  int rows() const { return rows_; }

 private:
  /// Marks the macroblocks of row `row` whose bytes differ between `now`
  /// and `kept` as changed, and keeps `now`.
  void compareRow(const uint8_t* now, uint8_t* kept, uint8_t* flags);

  const int width_, height_, columns_, rows_;
  std::vector<uint8_t> luma_, chroma_;  // the picture before, rows packed
  std::vector<uint8_t> flags_;
  bool have_ = false;
};

}  // namespace vorn

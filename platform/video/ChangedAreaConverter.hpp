#pragma once
// A stream's packed B G R X pictures into NV12, converting again only the
// tiles that changed since the picture before. For a source that says
// nothing of what changed (a screen cast without damage regions), each
// picture is compared with a copy of the one before, tile by tile: reading
// both costs a fraction of converting, and a screen seldom changes whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "video/Nv12Converter.hpp"

namespace vorn {

class ChangedAreaConverter {
 public:
  /// An output frame of `width` × `height`, as `Nv12Converter` makes it.
  ChangedAreaConverter(int width, int height) : converter_(width, height) {}

  /// Brings the frame up to the `w` × `h` picture (B G R X bytes, rows
  /// `stride` bytes apart). False when it shows exactly the picture before:
  /// nothing was converted. Pictures that cannot be converted in parts (a
  /// scaled source) are converted whole, every time.
  bool update(const uint8_t* bgrx, size_t stride, int w, int h);
  /// The same for a source that says where the picture may have changed
  /// since the one before (a screen cast's damage, in the picture's pixels):
  /// only the tiles that `changed` touches are compared, the rest are taken
  /// to be as they were.
  bool update(const uint8_t* bgrx, size_t stride, int w, int h, const FrameArea& changed);

  /// Converts whole, as `Nv12Converter` does, and forgets the copy.
  void convert(const uint8_t* const planes[], const int strides[], SourceLayout layout, int w, int h);

  const Nv12Converter& frame() const { return converter_; }

  /// Beyond this share of changed tiles the whole picture is converted in
  /// one go (fewer, longer rows for swscale).
  static constexpr int kWholeAbovePercent = 75;

 private:
  void convertWhole(const uint8_t* bgrx, size_t stride, int w, int h);

  Nv12Converter converter_;
  std::vector<uint8_t> last_;     // the picture before, rows packed; empty: none
  std::vector<uint8_t> changed_;  // per tile, band by band; sized once per picture size
  int w_ = 0, h_ = 0;
};

}  // namespace vorn

#include "video/UnchangedBlocks.hpp"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

constexpr int kBlock = 16;

/// Whether `n` bytes (at most kBlock) are the same: a whole block in two
/// words rather than a library call, since a row that moved is compared
/// block by block.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n != kBlock) return std::memcmp(a, b, n) == 0;
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, a + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, b + 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

}  // namespace

UnchangedBlocks::UnchangedBlocks(int width, int height)
    : width_(width),
      height_(height),
      columns_((width + kBlock - 1) / kBlock),
      rows_((height + kBlock - 1) / kBlock),
      luma_(static_cast<size_t>(width) * static_cast<size_t>(height)),
      chroma_(static_cast<size_t>(width) * static_cast<size_t>((height + 1) / 2)),
      flags_(static_cast<size_t>(columns_) * static_cast<size_t>(rows_)) {}

void UnchangedBlocks::compareRow(const uint8_t* now, uint8_t* kept, uint8_t* flags) {
  const size_t bytes = static_cast<size_t>(width_);
  // A still row is one compare; only a row that differs is looked at block
  // by block (a chroma row's 16 bytes are the 8 Cb Cr pairs of one block),
  // and only the blocks that differ are kept anew.
  if (std::memcmp(now, kept, bytes) == 0) return;
  for (int column = 0; column < columns_; ++column) {
    const size_t at = static_cast<size_t>(column) * kBlock;
    const size_t n = std::min<size_t>(kBlock, bytes - at);
    if (sameBytes(now + at, kept + at, n)) continue;
    flags[column] = 0;
    std::memcpy(kept + at, now + at, n);
  }
}

const uint8_t* UnchangedBlocks::update(const uint8_t* luma, int lumaStride, const uint8_t* chroma,
                                       int chromaStride) {
  const size_t w = static_cast<size_t>(width_);
  if (!have_) {
    for (int y = 0; y < height_; ++y)
      std::memcpy(luma_.data() + static_cast<size_t>(y) * w, luma + static_cast<size_t>(y) * lumaStride, w);
    for (int y = 0; y < (height_ + 1) / 2; ++y)
      std::memcpy(chroma_.data() + static_cast<size_t>(y) * w, chroma + static_cast<size_t>(y) * chromaStride, w);
    have_ = true;
    return nullptr;
  }
  std::memset(flags_.data(), kUnchanged, flags_.size());
  for (int y = 0; y < height_; ++y)
    compareRow(luma + static_cast<size_t>(y) * lumaStride, luma_.data() + static_cast<size_t>(y) * w,
               flags_.data() + static_cast<size_t>(y / kBlock) * static_cast<size_t>(columns_));
  for (int y = 0; y < (height_ + 1) / 2; ++y)
    compareRow(chroma + static_cast<size_t>(y) * chromaStride, chroma_.data() + static_cast<size_t>(y) * w,
               flags_.data() + static_cast<size_t>(y / (kBlock / 2)) * static_cast<size_t>(columns_));
  return flags_.data();
}

}  // namespace vorn

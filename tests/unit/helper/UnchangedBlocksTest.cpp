#include "video/UnchangedBlocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vorn {
namespace {

/// An NV12 picture of noise, with rows wider than the picture.
struct Nv12 {
  int w, h, stride;
  std::vector<uint8_t> luma, chroma;
  Nv12(int width, int height, unsigned seed)
      : w(width), h(height), stride(width + 24), luma(static_cast<size_t>(stride) * height),
        chroma(static_cast<size_t>(stride) * ((height + 1) / 2)) {
    std::mt19937 random(seed);
    for (auto& b : luma) b = static_cast<uint8_t>(random());
    for (auto& b : chroma) b = static_cast<uint8_t>(random());
  }
  uint8_t& y(int x, int row) { return luma[static_cast<size_t>(row) * stride + x]; }
  uint8_t& uv(int byte, int row) { return chroma[static_cast<size_t>(row) * stride + byte]; }
};

TEST(UnchangedBlocks, OnlyMacroblocksWithAChangedLumaOrChromaByteSinceThePictureBeforeAreChanged) {
  // 100 x 70: 7 columns of macroblocks, the last 4 pixels wide, and 5 rows,
  // the last 6 pixels high. Each change: which bytes, and which blocks
  // (column, row) it touches. Each picture is compared with the one before
  // it, the changes of the pictures before kept.
  struct Change {
    const char* what;
    bool chroma;
    int x0, y0, x1, y1;  // bytes [x0, x1) of rows [y0, y1) of the plane
    std::vector<std::pair<int, int>> blocks;
  };
  const std::vector<Change> changes = {
      {"nothing", false, 0, 0, 0, 0, {}},
      {"one luma pixel", false, 17, 33, 18, 34, {{1, 2}}},
      {"a bar across block edges", false, 30, 0, 34, 70, {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}},
      {"the last, narrow column and short row", false, 99, 69, 100, 70, {{6, 4}}},
      {"one chroma byte", true, 33, 8, 34, 9, {{2, 1}}},
      {"chroma across a row edge", true, 0, 7, 2, 9, {{0, 0}, {0, 1}}},
      {"the last chroma row", true, 96, 34, 100, 35, {{6, 4}}},
      {"the same bytes written again", false, 0, 0, 0, 0, {}},
  };
  const int w = 100, h = 70;
  Nv12 picture(w, h, 3);
  UnchangedBlocks blocks(w, h);
  ASSERT_EQ(blocks.columns(), 7);
  ASSERT_EQ(blocks.rows(), 5);
  EXPECT_EQ(blocks.update(picture.luma.data(), picture.stride, picture.chroma.data(), picture.stride), nullptr);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    for (int row = change.y0; row < change.y1; ++row)
      for (int x = change.x0; x < change.x1; ++x) {
        uint8_t& b = change.chroma ? picture.uv(x, row) : picture.y(x, row);
        b = static_cast<uint8_t>(b + 1);
      }
    // What lies beyond the picture's rows is no part of it.
    for (int row = 0; row < h; ++row) picture.y(w + 5, row) ^= 0xff;
    const uint8_t* flags = blocks.update(picture.luma.data(), picture.stride, picture.chroma.data(), picture.stride);
    ASSERT_NE(flags, nullptr);
    for (int row = 0; row < blocks.rows(); ++row)
      for (int column = 0; column < blocks.columns(); ++column) {
        const bool changed = std::find(change.blocks.begin(), change.blocks.end(), std::pair{column, row}) !=
                             change.blocks.end();
        EXPECT_EQ(flags[row * blocks.columns() + column], changed ? 0 : UnchangedBlocks::kUnchanged)
            << "block " << column << "," << row;
      }
  }
}

TEST(UnchangedBlocks, MovingContentIsComparedWithThePictureJustBefore) {
  // A block moving over noise: each picture's changed blocks are where it
  // was and where it is, not where it was two pictures ago.
  const int w = 64, h = 48;
  const Nv12 background(w, h, 5);
  UnchangedBlocks blocks(w, h);
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    Nv12 picture = background;
    for (int row = 0; row < 16; ++row)
      for (int x = step * 16; x < step * 16 + 16; ++x) picture.y(x, row) = 0;
    const uint8_t* flags = blocks.update(picture.luma.data(), picture.stride, picture.chroma.data(), picture.stride);
    if (step == 0) continue;
    for (int column = 0; column < 4; ++column)
      EXPECT_EQ(flags[column], column == step || column == step - 1 ? 0 : UnchangedBlocks::kUnchanged) << column;
    for (int i = 4; i < blocks.columns() * blocks.rows(); ++i) EXPECT_EQ(flags[i], UnchangedBlocks::kUnchanged) << i;
  }
}

}  // namespace
}  // namespace vorn

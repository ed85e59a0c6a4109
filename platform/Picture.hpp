#pragma once
// Pictures as the capture sources and the movie writer exchange them:
// bi-planar 8-bit 4:2:0 Y'CbCr in video range (NV12), plane 0 the luma rows,
// plane 1 the interleaved Cb Cr pairs at half the height. BT.709 colours are
// implied throughout, so a picture carries no colour description of its own.
#include <array>
#include <cstdint>
#include <memory>

namespace vorn {

struct PicturePlane {
  const uint8_t* base = nullptr;  ///< null: the plane has no memory
  int bytesPerRow = 0;
  int height = 0;  ///< rows
};

class Picture {
 public:
  virtual ~Picture() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual int planeCount() const = 0;
  virtual PicturePlane plane(int index) const = 0;
};

/// A picture whose memory the holder may fill: the movie writer's own
/// buffers, drawn from its pool.
class PictureBuffer : public Picture {
 public:
  virtual uint8_t* mutableBase(int index) = 0;
  /// Its memory was filled again: from now on it is another picture, not a
  /// repeat of the one it held (a buffer used over and over by its holder).
  virtual void markChanged() {}
};

using PictureRef = std::shared_ptr<PictureBuffer>;

/// Somebody else's memory seen as a picture, for the length of a call (a
/// capture callback offering its picture).
class PictureView final : public Picture {
 public:
  PictureView(int width, int height, std::array<PicturePlane, 2> planes, int planeCount = 2)
      : width_(width), height_(height), planes_(planes), planeCount_(planeCount) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  int planeCount() const override { return planeCount_; }
  PicturePlane plane(int index) const override {
    return index >= 0 && index < planeCount_ && index < 2 ? planes_[static_cast<size_t>(index)] : PicturePlane{};
  }

 private:
  int width_, height_;
  std::array<PicturePlane, 2> planes_;
  int planeCount_;
};

}  // namespace vorn

#pragma once
// Frames that repeat the frame before them, written straight into the H.264
// stream instead of by the encoder: a P slice whose macroblocks are all
// skipped, so a decoder copies the previous picture exactly (no motion, no
// residual, no deblocking). x264 has no cheaper way to say "nothing
// changed": it analyses every macroblock of a repeated picture again, about
// 15 ms of CPU at 1920x1080, where this costs a few microseconds.
//
// A repeat is a reference frame, as every frame of a stream without B-frames
// is: its frame_num follows the previous reference, so the encoder's later
// frames are numbered on by as many repeats as were written since its last
// IDR frame. The stream must have the shape that makes this exact: picture
// order counted from frame_num (type 2), frames only, one slice group, no
// weighted prediction, every encoder frame a reference whose slices refer to
// the newest reference only and never reorder or mark references by hand.
// x264 writes such streams with one reference frame, no B-frames and closed
// GOPs; `make` refuses any other parameter sets, and `takeEncoded` stops
// repeats at the first slice that breaks the shape.
//
// Bytes in and out are Annex B (start codes), as libavcodec hands over
// x264's headers and packets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn {

class H264RepeatWriter {
 public:
  /// From the stream's sequence and picture parameter sets (one of each).
  /// None when the stream's shape is not one that repeats can follow.
  static std::optional<H264RepeatWriter> make(const uint8_t* headers, size_t size);

  /// Takes one encoded frame in decoding order. When repeats were written
  /// since the last IDR frame, `out` gets the frame with its slices numbered
  /// after them; otherwise `out` is left empty and the frame stays as it is.
  /// A frame that repeats cannot follow ends repeats for good.
  void takeEncoded(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

  /// Whether a repeat may come next: an encoder frame came, it is a
  /// reference, and nothing broke the shape.
  bool canRepeat() const { return usable_ && afterReference_; }

  /// A repeat of the previous frame, in `out` (replaced).
  void writeRepeat(std::vector<uint8_t>& out);

 private:
  H264RepeatWriter() = default;

  // From the parameter sets.
  int log2MaxFrameNum_ = 4;
  uint32_t ppsId_ = 0;
  bool cabac_ = true;
  bool deblockingControl_ = true;
  int picInitQp_ = 26;
  uint32_t macroblocks_ = 0;

  // The stream so far.
  bool usable_ = true;
  bool afterReference_ = false;
  uint32_t lastReferenceFrameNum_ = 0;
  uint32_t repeatsSinceIdr_ = 0;  // modulo MaxFrameNum

  std::vector<uint8_t> rbsp_;  // reused, so that no frame allocates
};

}  // namespace vorn

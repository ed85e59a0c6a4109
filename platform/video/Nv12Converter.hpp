#pragma once
// Pictures (packed 8-bit RGB such as the X server's B G R X, or the packed
// and planar Y'CbCr that cameras give) scaled into an NV12 frame of fixed
// size, BT.709 in video range, aspect kept with black around, through
// libswscale's SIMD paths. One converter serves one stream: its buffers and
// scaler are made once and reused, so a picture costs no allocation.
#include <cstddef>
#include <cstdint>


struct SwsContext;

namespace vorn {

/// A part of the output frame, in pixels.
struct FrameArea {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool operator==(const FrameArea&) const = default;
};

/// Where a picture of `srcW` × `srcH` lands inside a frame of `dstW` ×
/// `dstH`: as large as fits with its aspect kept, centred, black around.
/// Sizes and offsets are even (one chroma sample covers 2 × 2 pixels), and
/// the left edge falls on a multiple of 16 pixels so that the converter
/// writes whole aligned vectors (off centre by at most 8 pixels). Empty when
/// either size is.
FrameArea fitRect(int srcW, int srcH, int dstW, int dstH);

/// The layouts of the pictures the converter takes.
enum class SourceLayout {
  bgrx,  ///< packed B G R X, one plane (the X server's 24- and 32-bit pictures)
  rgbx,  ///< packed R G B X, one plane
  yuyv,  ///< packed 4:2:2 Y Cb Y Cr, one plane (most USB cameras)
  uyvy,  ///< packed 4:2:2 Cb Y Cr Y, one plane
  nv12,  ///< 4:2:0, a luma plane and an interleaved Cb Cr plane
  i420,  ///< 4:2:0, three planes
};

/// The planes of a picture in `layout`: how many, and for a `w` × `h`
/// picture, the bytes of one row of plane `plane` without padding and its
/// rows. Odd sizes round the subsampled parts up: a 3-pixel YUYV row ends in
/// a whole pair (8 bytes), a 3 × 3 I420 picture has 2 × 2 chroma planes.
int sourcePlaneCount(SourceLayout layout);
int sourceRowBytes(SourceLayout layout, int plane, int w);
int sourcePlaneRows(SourceLayout layout, int plane, int h);

class Nv12Converter {
 public:
  /// An output frame of `width` × `height` (both even, at least 2), black.
  Nv12Converter(int width, int height);
  ~Nv12Converter();
  Nv12Converter(const Nv12Converter&) = delete;
  Nv12Converter& operator=(const Nv12Converter&) = delete;

  /// Scales `w` × `h` pixels (B G R X bytes, rows `stride` bytes apart) into
  /// the part of the output that fits them; the rest stays black. A source
  /// of a new size blackens the frame and makes a new scaler; one of the
  /// same size reuses everything.
  void convert(const uint8_t* bgrx, size_t stride, int w, int h);
  /// The same for a picture of any layout the converter takes, of any size
  /// from 1 × 1: its planes (as many as `layout` has, each as
  /// `sourceRowBytes` and `sourcePlaneRows` say) with their row strides in
  /// bytes. Y'CbCr sources are taken as BT.601 video range, as cameras give
  /// them.
  void convert(const uint8_t* const planes[], const int strides[], SourceLayout layout, int w, int h);

  /// The same into someone else's NV12 frame of the converter's size (a
  /// buffer lent by the consumer), so that the picture is written once: the
  /// part outside where the source lands is blackened in that frame, the
  /// converter's own frame is left alone.
  void convertInto(const uint8_t* const planes[], const int strides[], SourceLayout layout, int w, int h,
                   uint8_t* luma, int lumaStride, uint8_t* chroma, int chromaStride);

  /// Whether rows of a `w` × `h` source can be converted apart from the rest:
  /// when it lands 1:1, each output row depends on its own source rows only.
  bool convertsRowsAlone(int w, int h) const;
  /// Bands of this many rows are converted alone (even: a chroma row covers two).
  static constexpr int kBandRows = 64;
  /// Converts rows [top, top + rows) of a `w` × `h` source given from `top`
  /// on (`bgrx` points at row `top`); `top` and `rows` are whole bands as
  /// `bandsCovering` gives them, or the whole picture. The other rows keep
  /// what they showed. Needs `convertsRowsAlone` and a whole picture of this
  /// size converted before.
  void convertRows(const uint8_t* bgrx, size_t stride, int w, int h, int top, int rows);
  /// Columns of this many pixels are converted alone within a band (a
  /// multiple of the widest vector swscale writes, so that no write spills
  /// into the next column).
  static constexpr int kTileColumns = 128;
  /// As `convertRows`, for columns [left, left + cols) only (`bgrx` points
  /// at pixel (left, top)): `left` a multiple of `kTileColumns`, `cols` one
  /// too or reaching the right edge. The other pixels keep what they showed.
  void convertArea(const uint8_t* bgrx, size_t stride, int w, int h, int top, int rows, int left, int cols);

  int width() const { return width_; }
  int height() const { return height_; }
  const uint8_t* luma() const { return luma_; }
  const uint8_t* chroma() const { return chroma_; }  ///< interleaved Cb Cr, half the rows
  int stride() const { return stride_; }              ///< of both planes
  /// Where the last source landed.
  FrameArea placed() const { return fit_; }

 private:
  void prepare(int w, int h, SourceLayout layout);
  void convertBand(SwsContext* sws, const uint8_t* bgrx, size_t stride, int top, int rows);
  /// Runs `sws` over `rows` rows of a source in `layout` into the NV12
  /// planes given, where the source lands (`fit_`), from source row `top` on.
  void scale(SwsContext* sws, const uint8_t* const planes[], const int strides[], SourceLayout layout, int top,
             int rows, uint8_t* luma, int lumaStride, uint8_t* chroma, int chromaStride, int left = 0);

  const int width_, height_;
  int stride_ = 0;
  uint8_t* buffer_ = nullptr;  // both planes, av_malloc'd (aligned for SIMD)
  uint8_t* luma_ = nullptr;
  uint8_t* chroma_ = nullptr;
  SwsContext* sws_ = nullptr;
  SwsContext* band_ = nullptr;  // one band of kBandRows rows, at 1:1
  SwsContext* tail_ = nullptr;  // the last, shorter band, when there is one
  // One column of a band at 1:1, and of the last band; the last, narrower
  // column of each when the width is not a whole number of columns.
  SwsContext* tile_[2][2] = {};  // [last column][last band]
  int srcW_ = 0, srcH_ = 0;
  SourceLayout layout_ = SourceLayout::bgrx;
  bool blank_ = true;  // nothing converted since the frame was blackened
  FrameArea fit_;
};

}  // namespace vorn

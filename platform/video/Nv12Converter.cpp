#include "video/Nv12Converter.hpp"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Prefault.hpp"
#include "ScreenCaptureService.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {

namespace {

// Rows start on this many bytes: the widest vectors swscale writes (AVX2),
// and a multiple of the 16 it checks before warning about slow unaligned rows.
constexpr int kStrideAlignment = 64;

// Video-range black in 4:2:0 Y'CbCr: the lowest luma code, neutral chroma.
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

// Measured on 1920 x 1080 screens (a colour test card and terminal text),
// converted to NV12 and back to RGB the way players do, against the grab:
// - At 1:1 the area filter with accurate rounding is exact: each chroma
//   sample is the mean of its 2 x 2 pixels, and luma is the pixel's own
//   (33.7 dB on the test card, 50.3 dB on text; the limit of 4:2:0 in
//   BT.709). Full-chroma input takes swscale's SIMD input path and costs
//   nothing in quality with this filter: 3.9 ms a picture instead of 6.2.
//   The fast bilinear filter, by contrast, blurred text, luma included, and
//   with full-chroma input sampled chroma instead of averaging it (31 dB on
//   text, 26.5 dB on the test card).
// - A reduced picture gets bicubic filtering, whose footprint grows with the
//   reduction so that thin lines and text do not alias (6.5 ms for
//   1920 x 1080 into 1280 x 720, less than bilinear's 7 ms).
constexpr int kOneToOneFlags = SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP;
constexpr int kScalingFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP;

[[noreturn]] void fail(const std::string& text) {
  throw captureError(CaptureErrorCode::internalError, text);
}

// The converter's vector width in bytes; a row that starts on it is written
// without the slow unaligned path.
constexpr int kRowAlignment = 16;

int evenAtMost(double v, int limit) {
  int even = 2 * static_cast<int>(std::lround(v / 2));
  return std::clamp(even, 2, std::max(2, limit & ~1));
}

}  // namespace

FrameArea fitRect(int srcW, int srcH, int dstW, int dstH) {
  if (srcW <= 0 || srcH <= 0 || dstW < 2 || dstH < 2) return {};
  const double scale = std::min(static_cast<double>(dstW) / srcW, static_cast<double>(dstH) / srcH);
  FrameArea r;
  r.w = evenAtMost(srcW * scale, dstW);
  r.h = evenAtMost(srcH * scale, dstH);
  const int spareX = (dstW & ~1) - r.w;
  r.x = static_cast<int>(std::lround(spareX / 2.0 / kRowAlignment)) * kRowAlignment;
  r.x = std::clamp(r.x, 0, spareX);
  r.x &= ~1;
  r.y = ((dstH & ~1) - r.h) / 2 & ~1;
  return r;
}

Nv12Converter::Nv12Converter(int width, int height) : width_(width), height_(height) {
  if (width < 2 || height < 2 || width % 2 || height % 2 || width > 16384 || height > 16384)
    fail("Pictures of " + std::to_string(width) + " x " + std::to_string(height) + " pixels cannot be made.");
  stride_ = (width + kStrideAlignment - 1) / kStrideAlignment * kStrideAlignment;
  const size_t lumaBytes = static_cast<size_t>(stride_) * static_cast<size_t>(height);
  buffer_ = static_cast<uint8_t*>(av_malloc(lumaBytes + lumaBytes / 2));
  if (!buffer_) fail("There is not enough memory for the stream's pictures.");
  prefault(buffer_, lumaBytes + lumaBytes / 2);  // the blackening below is then a plain write
  luma_ = buffer_;
  chroma_ = buffer_ + lumaBytes;
  std::memset(luma_, kBlackLuma, lumaBytes);
  std::memset(chroma_, kNeutralChroma, lumaBytes / 2);
}

Nv12Converter::~Nv12Converter() {
  sws_freeContext(sws_);
  sws_freeContext(band_);
  sws_freeContext(tail_);
  for (auto& column : tile_)
    for (SwsContext* c : column) sws_freeContext(c);
  av_free(buffer_);
}

namespace {

AVPixelFormat pixelFormatOf(SourceLayout layout) {
  switch (layout) {
    case SourceLayout::bgrx: return AV_PIX_FMT_BGR0;
    case SourceLayout::rgbx: return AV_PIX_FMT_RGB0;
    case SourceLayout::yuyv: return AV_PIX_FMT_YUYV422;
    case SourceLayout::uyvy: return AV_PIX_FMT_UYVY422;
    case SourceLayout::nv12: return AV_PIX_FMT_NV12;
    case SourceLayout::i420: return AV_PIX_FMT_YUV420P;
  }
  return AV_PIX_FMT_NONE;
}

bool isRgb(SourceLayout layout) { return layout == SourceLayout::bgrx || layout == SourceLayout::rgbx; }

}  // namespace

int sourcePlaneCount(SourceLayout layout) {
  if (layout == SourceLayout::nv12) return 2;
  if (layout == SourceLayout::i420) return 3;
  return 1;
}

int sourceRowBytes(SourceLayout layout, int plane, int w) {
  const int pairs = (w + 1) / 2;  // chroma samples across
  switch (layout) {
    case SourceLayout::bgrx:
    case SourceLayout::rgbx: return w * 4;
    case SourceLayout::yuyv:
    case SourceLayout::uyvy: return pairs * 4;
    case SourceLayout::nv12: return plane == 0 ? w : pairs * 2;
    case SourceLayout::i420: return plane == 0 ? w : pairs;
  }
  return 0;
}

int sourcePlaneRows(SourceLayout layout, int plane, int h) {
  const bool chroma420 = plane > 0 && (layout == SourceLayout::nv12 || layout == SourceLayout::i420);
  return chroma420 ? (h + 1) / 2 : h;
}

void Nv12Converter::prepare(int w, int h, SourceLayout layout) {
  if (sws_ && w == srcW_ && h == srcH_ && layout == layout_) return;
  for (SwsContext** c : {&sws_, &band_, &tail_, &tile_[0][0], &tile_[0][1], &tile_[1][0], &tile_[1][1]}) {
    sws_freeContext(*c);
    *c = nullptr;
  }
  srcW_ = srcH_ = 0;
  layout_ = layout;
  const size_t lumaBytes = static_cast<size_t>(stride_) * static_cast<size_t>(height_);
  // A frame nothing was converted into since it was blackened stays black.
  if (!blank_) {
    std::memset(luma_, kBlackLuma, lumaBytes);
    std::memset(chroma_, kNeutralChroma, lumaBytes / 2);
    blank_ = true;
  }
  fit_ = fitRect(w, h, width_, height_);
  if (fit_.empty()) return;
  const bool oneToOne = fit_.w == w && fit_.h == h;
  auto make = [&](int rows, int cols = 0) {
    if (cols == 0) cols = w;
    SwsContext* c = sws_getContext(cols, rows, pixelFormatOf(layout), cols * fit_.w / w, rows * fit_.h / h, AV_PIX_FMT_NV12,
                                   oneToOne ? kOneToOneFlags : kScalingFlags, nullptr, nullptr, nullptr);
    if (!c) fail("The picture could not be scaled to the stream's size.");
    // Screen pixels are full-range sRGB; camera pictures are BT.601 video
    // range; the movie is tagged BT.709 video range, so the matrices and the
    // ranges must be said, or swscale assumes BT.601 on both sides.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    const int* source = isRgb(layout) ? bt709 : sws_getCoefficients(SWS_CS_ITU601);
    constexpr int kUnity = 1 << 16;  // brightness 0, contrast and saturation 1 in swscale's fixed point
    if (sws_setColorspaceDetails(c, source, isRgb(layout) ? 1 : 0, bt709, 0, 0, kUnity, kUnity) < 0) {
      sws_freeContext(c);
      fail("The stream's colour conversion could not be set up.");
    }
    return c;
  };
  sws_ = make(h);
  // Bands only for the screen's packed pictures, whose damaged rows are read alone.
  if (oneToOne && h > kBandRows && isRgb(layout)) {
    band_ = make(kBandRows);
    if (h % kBandRows) tail_ = make(h % kBandRows);
    // Each output pixel's luma is its own and each chroma sample the mean of
    // its 2 x 2 pixels at 1:1, so columns on even edges convert alone too.
    if (w > kTileColumns) {
      const int edge = w % kTileColumns;
      for (int last = 0; last < 2; ++last) {
        const int rows = last ? h % kBandRows : kBandRows;
        if (rows == 0) continue;
        tile_[0][last] = make(rows, kTileColumns);
        if (edge) tile_[1][last] = make(rows, edge);
      }
    }
  }
  srcW_ = w;
  srcH_ = h;
}

void Nv12Converter::scale(SwsContext* sws, const uint8_t* const planes[], const int strides[], SourceLayout layout,
                          int top, int rows, uint8_t* luma, int lumaStride, uint8_t* chroma, int chromaStride,
                          int left) {
  const uint8_t* src[4] = {};
  int srcStride[4] = {};
  for (int i = 0; i < sourcePlaneCount(layout); ++i) {
    src[i] = planes[i];
    srcStride[i] = strides[i];
  }
  const int y = fit_.y + top;  // rows from `top` on land as many rows lower: bands are converted at 1:1 only
  const int x = fit_.x + left;  // columns likewise, at 1:1 only
  uint8_t* dst[4] = {luma + static_cast<ptrdiff_t>(y) * lumaStride + x,
                     chroma + static_cast<ptrdiff_t>(y / 2) * chromaStride + x, nullptr, nullptr};
  const int dstStride[4] = {lumaStride, chromaStride, 0, 0};
  sws_scale(sws, src, srcStride, 0, rows, dst, dstStride);
}

bool Nv12Converter::convertsRowsAlone(int w, int h) const {
  return sws_ && band_ && w == srcW_ && h == srcH_ && layout_ == SourceLayout::bgrx;
}

void Nv12Converter::convertBand(SwsContext* sws, const uint8_t* bgrx, size_t stride, int top, int rows) {
  const uint8_t* planes[1] = {bgrx};
  const int strides[1] = {static_cast<int>(stride)};
  scale(sws, planes, strides, SourceLayout::bgrx, top, rows, luma_, stride_, chroma_, stride_);
  blank_ = false;
}

void Nv12Converter::convertRows(const uint8_t* bgrx, size_t stride, int w, int h, int top, int rows) {
  if (top == 0 && rows == h) {
    convert(bgrx, stride, w, h);
    return;
  }
  if (!convertsRowsAlone(w, h)) return;
  for (int done = 0; done < rows;) {
    const int at = top + done;
    const bool last = at + kBandRows > h;
    SwsContext* sws = last ? tail_ : band_;
    const int n = last ? h - at : kBandRows;
    if (!sws || n <= 0 || at % kBandRows) return;  // not whole bands: nothing is half done
    convertBand(sws, bgrx + static_cast<size_t>(done) * stride, stride, at, n);
    done += n;
  }
}

void Nv12Converter::convertArea(const uint8_t* bgrx, size_t stride, int w, int h, int top, int rows, int left,
                                int cols) {
  if (left == 0 && cols == w) {
    convertRows(bgrx, stride, w, h, top, rows);
    return;
  }
  if (!convertsRowsAlone(w, h) || !tile_[0][0] || left < 0 || left % kTileColumns || cols <= 0 || left + cols > w ||
      (cols % kTileColumns && left + cols != w) || top < 0 || top % kBandRows || rows <= 0 || top + rows > h ||
      (rows % kBandRows && top + rows != h))
    return;  // not whole tiles: nothing is half done
  const uint8_t* planes[1] = {};
  const int strides[1] = {static_cast<int>(stride)};
  for (int dy = 0; dy < rows;) {
    const int at = top + dy;
    const bool lastBand = at + kBandRows > h;
    const int n = lastBand ? h - at : kBandRows;
    for (int dx = 0; dx < cols; dx += kTileColumns) {
      const bool lastColumn = left + dx + kTileColumns > w;
      SwsContext* sws = tile_[lastColumn][lastBand];
      if (!sws) return;
      planes[0] = bgrx + static_cast<size_t>(dy) * stride + static_cast<size_t>(dx) * 4;
      scale(sws, planes, strides, SourceLayout::bgrx, at, n, luma_, stride_, chroma_, stride_, left + dx);
    }
    blank_ = false;
    dy += n;
  }
}

void Nv12Converter::convert(const uint8_t* bgrx, size_t stride, int w, int h) {
  const uint8_t* planes[1] = {bgrx};
  const int strides[1] = {static_cast<int>(stride)};
  convert(planes, strides, SourceLayout::bgrx, w, h);
}

void Nv12Converter::convert(const uint8_t* const planes[], const int strides[], SourceLayout layout, int w, int h) {
  prepare(w, h, layout);
  if (!sws_) return;
  scale(sws_, planes, strides, layout, 0, h, luma_, stride_, chroma_, stride_);
  blank_ = false;
}

void Nv12Converter::convertInto(const uint8_t* const planes[], const int strides[], SourceLayout layout, int w,
                                int h, uint8_t* luma, int lumaStride, uint8_t* chroma, int chromaStride) {
  prepare(w, h, layout);
  // Bars around a picture of another aspect: a lent frame may hold anything.
  const FrameArea f = fit_;
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = luma + static_cast<ptrdiff_t>(y) * lumaStride;
    if (f.empty() || y < f.y || y >= f.y + f.h) {
      std::memset(row, kBlackLuma, static_cast<size_t>(width_));
    } else if (f.w < width_) {
      std::memset(row, kBlackLuma, static_cast<size_t>(f.x));
      std::memset(row + f.x + f.w, kBlackLuma, static_cast<size_t>(width_ - f.x - f.w));
    }
  }
  for (int y = 0; y < height_ / 2; ++y) {
    uint8_t* row = chroma + static_cast<ptrdiff_t>(y) * chromaStride;
    if (f.empty() || y < f.y / 2 || y >= (f.y + f.h) / 2) {
      std::memset(row, kNeutralChroma, static_cast<size_t>(width_));
    } else if (f.w < width_) {
      std::memset(row, kNeutralChroma, static_cast<size_t>(f.x));
      std::memset(row + f.x + f.w, kNeutralChroma, static_cast<size_t>(width_ - f.x - f.w));
    }
  }
  if (!sws_) return;
  scale(sws_, planes, strides, layout, 0, h, luma, lumaStride, chroma, chromaStride);
}

}  // namespace vorn

#include "ffmpeg/Nv12Converter.hpp"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <string>

#include "Prefault.hpp"
#include "ScreenCaptureService.hpp"
#include "vorn/core/Errors.hpp"
#include "x11/X11StreamRules.hpp"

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

}  // namespace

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
  av_free(buffer_);
}

void Nv12Converter::prepare(int w, int h) {
  if (sws_ && w == srcW_ && h == srcH_) return;
  for (SwsContext** c : {&sws_, &band_, &tail_}) {
    sws_freeContext(*c);
    *c = nullptr;
  }
  srcW_ = srcH_ = 0;
  const size_t lumaBytes = static_cast<size_t>(stride_) * static_cast<size_t>(height_);
  std::memset(luma_, kBlackLuma, lumaBytes);
  std::memset(chroma_, kNeutralChroma, lumaBytes / 2);
  fit_ = x11::fitRect(w, h, width_, height_);
  if (fit_.empty()) return;
  const bool oneToOne = fit_.w == w && fit_.h == h;
  auto make = [&](int rows) {
    SwsContext* c = sws_getContext(w, rows, AV_PIX_FMT_BGR0, fit_.w, rows * fit_.h / h, AV_PIX_FMT_NV12,
                                   oneToOne ? kOneToOneFlags : kScalingFlags, nullptr, nullptr, nullptr);
    if (!c) fail("The picture could not be scaled to the stream's size.");
    // Screen pixels are full-range sRGB; the movie is tagged BT.709 video
    // range, so the matrix and the range must be said, or swscale assumes
    // BT.601.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    constexpr int kUnity = 1 << 16;  // brightness 0, contrast and saturation 1 in swscale's fixed point
    if (sws_setColorspaceDetails(c, bt709, 1, bt709, 0, 0, kUnity, kUnity) < 0) {
      sws_freeContext(c);
      fail("The stream's colour conversion could not be set up.");
    }
    return c;
  };
  sws_ = make(h);
  if (oneToOne && h > kBandRows) {
    band_ = make(kBandRows);
    if (h % kBandRows) tail_ = make(h % kBandRows);
  }
  srcW_ = w;
  srcH_ = h;
}

bool Nv12Converter::convertsRowsAlone(int w, int h) const {
  return sws_ && band_ && w == srcW_ && h == srcH_;
}

void Nv12Converter::convertBand(SwsContext* sws, const uint8_t* bgrx, size_t stride, int top, int rows) {
  const uint8_t* src[4] = {bgrx, nullptr, nullptr, nullptr};
  const int srcStride[4] = {static_cast<int>(stride), 0, 0, 0};
  const int y = fit_.y + top;  // 1:1: output rows follow the source's
  uint8_t* dst[4] = {luma_ + static_cast<ptrdiff_t>(y) * stride_ + fit_.x,
                     chroma_ + static_cast<ptrdiff_t>(y / 2) * stride_ + fit_.x, nullptr, nullptr};
  const int dstStride[4] = {stride_, stride_, 0, 0};
  sws_scale(sws, src, srcStride, 0, rows, dst, dstStride);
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

void Nv12Converter::convert(const uint8_t* bgrx, size_t stride, int w, int h) {
  prepare(w, h);
  if (!sws_) return;
  const uint8_t* src[4] = {bgrx, nullptr, nullptr, nullptr};
  const int srcStride[4] = {static_cast<int>(stride), 0, 0, 0};
  uint8_t* dst[4] = {luma_ + static_cast<ptrdiff_t>(fit_.y) * stride_ + fit_.x,
                     chroma_ + static_cast<ptrdiff_t>(fit_.y / 2) * stride_ + fit_.x, nullptr, nullptr};
  const int dstStride[4] = {stride_, stride_, 0, 0};
  sws_scale(sws_, src, srcStride, 0, h, dst, dstStride);
}

}  // namespace vorn

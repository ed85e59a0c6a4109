#include "video/StillScaling.hpp"

#include <libyuv.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <vector>

namespace vorn {

StillImage scaleToRgba(const BgrxPixels& pixels, int width, int height) {
  // Halved first with libyuv (at exactly 2:1 its bilinear filter is a 2 x 2
  // box: every source pixel counts, flat colours stay exact), then one area
  // step of less than 2:1 with libswscale to the exact size and byte order.
  // libswscale's area filter alone takes four times as long on a full
  // screen, and libyuv's own steps between 1:1 and 2:1 shift flat colours.
  // libyuv's "ARGB" is the server's B G R X/A byte order.
  const uint8_t* src = pixels.data;
  int srcW = pixels.width, srcH = pixels.height, srcStride = static_cast<int>(pixels.stride);
  std::vector<uint8_t> half, spare;
  // Only even sizes are halved, so that each step is exactly 2:1.
  while (srcW >= 2 * width && srcH >= 2 * height && srcW % 2 == 0 && srcH % 2 == 0) {
    const int w = srcW / 2, h = srcH / 2;
    spare.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    libyuv::ARGBScale(src, srcStride, srcW, srcH, spare.data(), w * 4, w, h, libyuv::kFilterBilinear);
    half.swap(spare);
    src = half.data();
    srcW = w;
    srcH = h;
    srcStride = w * 4;
  }
  StillImage out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  // Without alpha the fourth byte is undefined; reading it as padding makes
  // the output opaque.
  SwsContext* sws = sws_getContext(srcW, srcH, pixels.premultipliedAlpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0, width,
                                   height, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr);
  if (!sws) throw captureError(CaptureErrorCode::internalError, "The picture could not be scaled.");
  const uint8_t* srcPlanes[4] = {src, nullptr, nullptr, nullptr};
  const int srcStrides[4] = {srcStride, 0, 0, 0};
  uint8_t* dstPlanes[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
  const int dstStrides[4] = {width * 4, 0, 0, 0};
  sws_scale(sws, srcPlanes, srcStrides, 0, srcH, dstPlanes, dstStrides);
  sws_freeContext(sws);
  // Scaled while premultiplied (the right order for averaging), made
  // straight afterwards, at the small size; alpha is the fourth byte in
  // either byte order.
  if (pixels.premultipliedAlpha)
    libyuv::ARGBUnattenuate(out.rgba.data(), width * 4, out.rgba.data(), width * 4, width, height);
  return out;
}

}  // namespace vorn

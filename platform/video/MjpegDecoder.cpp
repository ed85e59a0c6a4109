#include "video/MjpegDecoder.hpp"

#include <turbojpeg.h>

namespace vorn {

MjpegDecoder::MjpegDecoder() : handle_(tjInitDecompress()) {}

MjpegDecoder::~MjpegDecoder() {
  if (handle_) tjDestroy(handle_);
}

bool MjpegDecoder::decode(const uint8_t* jpeg, size_t size, int width, int height) {
  if (!handle_ || !jpeg || size < 4 || size > 0x7fffffff || width < 1 || height < 1) return false;
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle_, jpeg, static_cast<unsigned long>(size), &w, &h, &subsampling, &colorspace) != 0)
    return false;
  if (w != width || h != height) return false;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (pixels_.size() != bytes) {  // once: every picture of a camera has its size
    pixels_.assign(bytes, 0);
    stride_ = width * 4;
  }
  // Warnings (a truncated stream, common with cameras) still give a picture.
  const int rc = tjDecompress2(handle_, jpeg, static_cast<unsigned long>(size), pixels_.data(), width, stride_,
                               height, TJPF_BGRX, TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
  return rc == 0 || tjGetErrorCode(handle_) == TJERR_WARNING;
}

}  // namespace vorn

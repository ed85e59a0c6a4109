/*
 * Checks the delivery size, finds the planes of a picture sent in one block, and hands converted
 * pictures to a sink. CameraPictureDelivery converts each picture straight into a buffer the sink
 * lends, then gives it back with its timestamp. It counts drops and reports failure once.
 */
#include "video/CameraPictures.hpp"

#include <ctime>
#include <utility>

namespace vorn {

void checkCameraPictureSize(int width, int height) {
  if (width < 2 || height < 2 || width % 2 || height % 2)
    throw PlatformError(kCameraErrorDomain, errorNumber(CameraErrorCode::failed),
                        "The camera cannot deliver pictures of " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels.");
}

bool sourcePlanesInBlock(SourceLayout layout, int w, int h, const uint8_t* base, size_t size, int stride,
                         const uint8_t* planes[3], int strides[3]) {
  if (w < 1 || h < 1 || stride < 1) return false;
  size_t at = 0;
  for (int i = 0; i < sourcePlaneCount(layout); ++i) {
    // Plane 0 uses the given stride. NV12's interleaved chroma takes it rounded up to even, and
    // other layouts' later planes half of it rounded up: a stride of 641 gives 642 or 321.
    const int s = i == 0 ? stride : layout == SourceLayout::nv12 ? (stride + 1) & ~1 : (stride + 1) / 2;
    const size_t bytes = static_cast<size_t>(s) * static_cast<size_t>(sourcePlaneRows(layout, i, h));
    // Comparing with size - at instead of adding to at cannot overflow, and at never passes size
    // here.
    if (s < sourceRowBytes(layout, i, w) || bytes > size - at) return false;
    planes[i] = base + at;
    strides[i] = s;
    at += bytes;
  }
  return true;
}

CameraPictureDelivery::CameraPictureDelivery(int width, int height, std::shared_ptr<CameraPictureSink> sink)
    : converter_(width, height), sink_(std::move(sink)) {}

void CameraPictureDelivery::deliver(const uint8_t* const planes[], const int strides[], SourceLayout layout, int w,
                                    int h, uint64_t hostTimeNs) {
  // After fail, or with no sink, pictures are ignored without being counted as dropped.
  if (failed_ || !sink_) return;
  PictureRef buffer = sink_->pictureBuffer();
  if (!buffer || buffer->width() != converter_.width() || buffer->height() != converter_.height() ||
      buffer->planeCount() < 2) {
    ++dropped_;
    return;
  }
  converter_.convertInto(planes, strides, layout, w, h, buffer->mutableBase(0), buffer->plane(0).bytesPerRow,
                         buffer->mutableBase(1), buffer->plane(1).bytesPerRow);
  ++delivered_;
  sink_->pictureTaken(std::move(buffer), hostTimeNs);
}

void CameraPictureDelivery::fail(const std::string& cause) {
  if (failed_ || !sink_) return;
  failed_ = true;
  sink_->cameraFailed(PlatformError(kCameraErrorDomain, errorNumber(CameraErrorCode::failed), cause));
}

}  // namespace vorn

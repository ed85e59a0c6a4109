#pragma once
// The last step of every camera: a picture in the camera's own layout,
// converted once, straight into a buffer its consumer lends, and handed over.
#include <cstdint>
#include <memory>
#include <string>

#include "CameraCapture.hpp"
#include "video/Nv12Converter.hpp"

namespace vorn {

/// Before a camera starts: throws PlatformError (kCameraErrorDomain, failed)
/// unless pictures of `width` × `height` can be delivered (even sizes, at
/// least 2 × 2: one chroma sample covers 2 × 2 pixels).
void checkCameraPictureSize(int width, int height);

/// The planes of a `w` × `h` picture in `layout` that lie one after the
/// other in one block of `size` bytes at `base` (as cameras send them), the
/// first plane's rows `stride` bytes apart and a 4:2:0 picture's chroma rows
/// in proportion (NV12's as long, I420's half as long, rounded up so that an
/// odd-sized picture's last chroma sample fits). False when a row is longer
/// than its stride or the block is too short for the planes.
bool sourcePlanesInBlock(SourceLayout layout, int w, int h, const uint8_t* base, size_t size, int stride,
                         const uint8_t* planes[3], int strides[3]);

class CameraPictureDelivery {
 public:
  /// Pictures of `width` × `height` (even) for `sink`; the scaler is made
  /// here and with the first picture, never again for pictures of one size.
  CameraPictureDelivery(int width, int height, std::shared_ptr<CameraPictureSink> sink);

  /// Converts the picture (`layout`'s planes and row strides) into the
  /// sink's next buffer and hands it over stamped `hostTimeNs`; drops it
  /// when the sink has no buffer free or the buffer is not of our size.
  void deliver(const uint8_t* const planes[], const int strides[], SourceLayout layout, int w, int h,
               uint64_t hostTimeNs);
  /// Tells the sink once that the camera stopped for good, and why (`cause`,
  /// as "it is gone": the sink words the sentence around it).
  void fail(const std::string& cause);

  /// Pictures handed over and dropped so far.
  uint64_t delivered() const { return delivered_; }
  uint64_t dropped() const { return dropped_; }

 private:
  Nv12Converter converter_;
  std::shared_ptr<CameraPictureSink> sink_;
  bool failed_ = false;
  uint64_t delivered_ = 0, dropped_ = 0;
};

}  // namespace vorn

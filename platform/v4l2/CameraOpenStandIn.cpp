// Stand-in for a machine without a camera service: every camera id is
// unknown. The real camera capture replaces this file.
#include "CameraCapture.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {

std::unique_ptr<CameraCapture> openCamera(const std::string& id) {
  throw PlatformError(kCameraErrorDomain, errorNumber(CameraErrorCode::noSuchCamera), "No camera " + id + ".");
}

}  // namespace vorn

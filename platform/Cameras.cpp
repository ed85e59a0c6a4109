// Which cameras there are, and opening one: the PipeWire server's camera
// nodes where it runs (it may hold the V4L2 devices itself, and reading them
// beside it would find them busy), the V4L2 devices directly where not. An
// id goes back to the back end its prefix names (CameraIds.hpp).
#include <chrono>

#include "CameraCapture.hpp"
#include "CameraIds.hpp"
#include "CaptureDevices.hpp"
#include "pipewire/PipeWireCamera.hpp"
#include "pipewire/PipeWireSession.hpp"
#include "v4l2/V4l2Camera.hpp"

namespace vorn {

namespace {
// A server that runs answers within milliseconds; one that does not answer
// in this time is taken as absent.
constexpr auto kListLimit = std::chrono::seconds(2);
constexpr auto kOpenLimit = std::chrono::seconds(3);
}  // namespace

std::vector<CaptureDeviceInfo> cameraDevices() {
  auto session = PipeWireSession::connect("vorn.camera.list", PipeWireSession::Clock::now() + kListLimit);
  if (!session) return v4l2CameraDevices();
  std::vector<CaptureDeviceInfo> out;
  for (const auto& node : session->cameras()) out.push_back({node.cameraId, node.description});
  return out;
}

std::unique_ptr<CameraCapture> openCamera(const std::string& id) {
  if (id.starts_with(kV4l2CameraPrefix)) return openV4l2Camera(id);
  if (id.starts_with(kPipeWireCameraPrefix)) {
    int error = 0;
    auto session = PipeWireSession::connect("vorn.camera.video", PipeWireSession::Clock::now() + kOpenLimit, &error);
    if (!session && (error == EACCES || error == EPERM))
      throw PlatformError(kCameraErrorDomain, errorNumber(CameraErrorCode::accessDenied),
                          "The camera server refused access.");
    if (session) {
      if (auto node = session->camera(id)) return openPipeWireCamera(std::move(session), *node);
    }
  }
  throw PlatformError(kCameraErrorDomain, errorNumber(CameraErrorCode::noSuchCamera),
                      "No camera with id " + id + " (was it unplugged?).");
}

}  // namespace vorn

#pragma once
// A camera node of the PipeWire server, read through a consumer stream of
// our own connected to that node alone.
#include <memory>
#include <string>

#include "CameraCapture.hpp"
#include "pipewire/PipeWireSession.hpp"

namespace vorn {

/// Opens the camera node `node` of `session` (which the camera keeps) and
/// chooses its format. Throws PlatformError (kCameraErrorDomain).
std::unique_ptr<CameraCapture> openPipeWireCamera(std::unique_ptr<PipeWireSession> session,
                                                  const PipeWireCameraNode& node);

}  // namespace vorn

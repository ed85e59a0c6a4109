#pragma once
// Cameras as V4L2 video-capture devices, used where no PipeWire server runs.
#include <memory>
#include <string>
#include <vector>

#include "CameraCapture.hpp"
#include "CaptureDevices.hpp"

namespace vorn {

/// The video-capture devices under /dev, ids made of their /dev/v4l/by-id/
/// link where udev made one, else the device path (`v4l2CameraId`).
std::vector<CaptureDeviceInfo> v4l2CameraDevices();

/// Opens the device with `id` (as listed). Throws PlatformError
/// (kCameraErrorDomain): noSuchCamera, busy, accessDenied, unreadable.
std::unique_ptr<CameraCapture> openV4l2Camera(const std::string& id);

}  // namespace vorn

// Camera authorisation: where a PipeWire server runs, from the server (it
// answers: granted; it refuses us: denied); elsewhere from the video-capture
// devices themselves: a device node that opens is ours to use, one that
// refuses (EACCES, EPERM) is denied.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "Permissions.hpp"
#include "pipewire/PipeWireSession.hpp"

namespace vorn {

Authorization cameraAuthorization() {
  int error = 0;
  // Within the report's own limit for this answer (2 s), so that it is not dropped.
  if (PipeWireSession::connect("vorn.camera.perm", PipeWireSession::Clock::now() + std::chrono::milliseconds(1500),
                               &error))
    return Authorization::granted;
  if (error == EACCES || error == EPERM) return Authorization::denied;
  bool anyDenied = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("video")) continue;
    // Non-blocking: opening never waits on a device that is slow to answer.
    int fd = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == EACCES || errno == EPERM) anyDenied = true;
      if (errno == EBUSY) return Authorization::granted;  // in use by someone else, but ours to open
      continue;
    }
    v4l2_capability caps{};
    bool capture = false;
    if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
      uint32_t c = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
      capture = (c & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
    }
    ::close(fd);
    // Metadata and output nodes sit beside the camera's own node: not cameras.
    if (capture) return Authorization::granted;
  }
  return anyDenied ? Authorization::denied : Authorization::undetermined;
}

}  // namespace vorn

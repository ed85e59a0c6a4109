// Cameras as V4L2 video-capture devices (/dev/video*), named by their
// stable /dev/v4l/by-id/ link where udev made one.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "CameraIds.hpp"
#include "v4l2/V4l2Camera.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

/// The video node's number, for ordering /dev/video2 before /dev/video10.
long nodeNumber(const std::string& name) {
  const std::string prefix = "video";
  if (name.compare(0, prefix.size(), prefix) != 0) return -1;
  char* end = nullptr;
  long n = std::strtol(name.c_str() + prefix.size(), &end, 10);
  return end && *end == '\0' && end != name.c_str() + prefix.size() ? n : -1;
}

}  // namespace

std::vector<CaptureDeviceInfo> v4l2CameraDevices() {
  std::error_code ec;
  // Stable names: by-id links, keyed by the node they point at.
  std::map<fs::path, std::string> stable;
  for (fs::directory_iterator it("/dev/v4l/by-id", ec), end; !ec && it != end; it.increment(ec)) {
    auto target = fs::canonical(it->path(), ec);
    if (!ec && !stable.count(target)) stable[target] = it->path().string();
  }
  ec.clear();
  std::vector<std::pair<long, fs::path>> nodes;
  for (fs::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
    long n = nodeNumber(it->path().filename().string());
    if (n >= 0) nodes.emplace_back(n, it->path());
  }
  std::sort(nodes.begin(), nodes.end());
  std::vector<CaptureDeviceInfo> out;
  for (const auto& [n, path] : nodes) {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    int rc = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    ::close(fd);
    if (rc < 0) continue;
    // A camera usually has a second node for metadata only; it is not one.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) continue;
    std::string name(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    auto canon = fs::canonical(path, ec);
    auto it = ec ? stable.end() : stable.find(canon);
    out.push_back({v4l2CameraId(it != stable.end() ? it->second : path.string()),
                   name.empty() ? path.filename().string() : name});
  }
  return out;
}

}  // namespace vorn

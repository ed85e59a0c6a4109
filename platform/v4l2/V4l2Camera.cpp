// A V4L2 camera read with memory-mapped buffers on a thread of its own
// ("vorn.camera.video"), which waits on the device and on a stop signal
// together, so that stopping never waits on a camera that went quiet.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "CameraIds.hpp"
#include "ThreadName.hpp"
#include "MonotonicClock.hpp"
#include "v4l2/V4l2Camera.hpp"
#include "video/CameraFormats.hpp"
#include "video/CameraPictures.hpp"
#include "video/MjpegDecoder.hpp"

namespace vorn {
namespace {

PlatformError cameraError(CameraErrorCode code, const std::string& text) {
  return PlatformError(kCameraErrorDomain, errorNumber(code), text);
}

// Retries a call cut short by a signal, so EINTR is never reported to the callers as a device
// failure.
int xioctl(int fd, unsigned long request, void* arg) {
  int rc;
  do rc = ::ioctl(fd, request, arg);
  while (rc < 0 && errno == EINTR);
  return rc;
}

// Formats the capture code can't lay out yield nullopt, and the callers skip them.
std::optional<SourceLayout> layoutOf(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_NV12: return SourceLayout::nv12;
    case V4L2_PIX_FMT_YUYV: return SourceLayout::yuyv;
    case V4L2_PIX_FMT_UYVY: return SourceLayout::uyvy;
    case V4L2_PIX_FMT_YUV420: return SourceLayout::i420;
    case V4L2_PIX_FMT_XBGR32: return SourceLayout::bgrx;  // memory order B G R X
    default: break;
  }
  return std::nullopt;
}

// Formats and sizes are read by index until the driver refuses the next index. MJPEG is listed
// under `bgrx`, the layout it is decoded to. Every reported size becomes one offer.
std::vector<CameraFormatOffer> offersOf(int fd) {
  std::vector<CameraFormatOffer> out;
  for (uint32_t i = 0;; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_ENUM_FMT, &desc) < 0) break;
    const bool mjpeg = desc.pixelformat == V4L2_PIX_FMT_MJPEG;
    auto layout = mjpeg ? std::optional<SourceLayout>(SourceLayout::bgrx) : layoutOf(desc.pixelformat);
    if (!layout) continue;
    auto offer = [&](int w, int h) {
      return mjpeg ? mjpegOffer(w, h, desc.pixelformat)
                   : CameraFormatOffer{*layout, w, h, CameraEncoding::raw, desc.pixelformat};
    };
    for (uint32_t j = 0;; ++j) {
      v4l2_frmsizeenum size{};
      size.index = j;
      size.pixel_format = desc.pixelformat;
      if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      // A stepwise or continuous range is reported only at index 0, so it is expanded once through
      // `sizesOfRange` and the size loop ends.
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        out.push_back(offer(static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)));
      } else {
        const auto& s = size.stepwise;
        for (auto [w, h] : sizesOfRange(static_cast<int>(s.min_width), static_cast<int>(s.min_height),
                                        static_cast<int>(s.max_width), static_cast<int>(s.max_height),
                                        static_cast<int>(s.step_width), static_cast<int>(s.step_height)))
          out.push_back(offer(w, h));
        break;
      }
    }
  }
  return out;
}

// Owns the device descriptor from `openV4l2Camera` and closes it in the destructor, after `stop`
// has ended the thread.
class V4l2Camera final : public CameraCapture {
 public:
  V4l2Camera(int fd, std::string name, CameraFormatOffer format, int stride)
      : fd_(fd), name_(std::move(name)), format_(format), stride_(stride) {}
  ~V4l2Camera() override {
    stop();
    ::close(fd_);
  }

  const std::string& name() const override { return name_; }
  int nativeWidth() const override { return format_.width; }
  int nativeHeight() const override { return format_.height; }

  // Any earlier run is stopped first. The driver may grant a number of buffers other than the 4
  // asked for, and fewer than 2 is rejected. `delivery_` and `decoder_` are set before the thread
  // starts, because `run` reads both without checks.
  void start(int width, int height, std::shared_ptr<CameraPictureSink> sink) override {
    checkCameraPictureSize(width, height);
    stop();
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // Nothing is mapped yet, so the error is thrown directly.
    if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) throw startError(errno);
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      // From here on, a failure unmaps what `maps_` holds so far. A buffer is recorded before it
      // is queued, so a failed queue still unmaps it.
      if (xioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) return failStart(errno);
      void* p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
      if (p == MAP_FAILED) return failStart(errno);
      maps_.push_back({p, b.length});
      if (xioctl(fd_, VIDIOC_QBUF, &b) < 0) return failStart(errno);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return failStart(errno);
    // The stop signal, polled beside the device by `run`.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) return failStart(errno);
    delivery_.emplace(width, height, std::move(sink));
    if (format_.encoding == CameraEncoding::mjpeg && !decoder_) decoder_ = std::make_unique<MjpegDecoder>();
    thread_ = std::thread([this] { run(); });
  }

  // Writing to the eventfd wakes the thread's poll. The join comes before `stopFd_` is closed and
  // `delivery_` is reset, since the thread reads both. Repeated calls are harmless; the destructor
  // and `start` rely on that.
  void stop() override {
    if (thread_.joinable()) {
      uint64_t one = 1;
      (void)!::write(stopFd_, &one, sizeof one);
      thread_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    stopFd_ = -1;
    delivery_.reset();
    releaseBuffers();
  }

 private:
  // EBUSY maps to busy, ENODEV to a missing camera, and anything else to a failure that carries
  // the system's text.
  PlatformError startError(int err) {
    if (err == EBUSY) return cameraError(CameraErrorCode::busy, "The camera " + name_ + " is busy.");
    if (err == ENODEV) return cameraError(CameraErrorCode::noSuchCamera, "The camera " + name_ + " is gone.");
    return cameraError(CameraErrorCode::failed, "The camera " + name_ + " could not start: " + std::strerror(err) + ".");
  }

  // Marked noreturn, so `start` can write `return failStart(...)` in a void function.
  [[noreturn]] void failStart(int err) {
    PlatformError e = startError(err);
    releaseBuffers();
    throw e;
  }

  // The zeroed request asks for 0 buffers, which frees the driver's buffers so that a later
  // `start` can request them again. Streaming is turned off only when buffers were mapped.
  void releaseBuffers() {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!maps_.empty()) xioctl(fd_, VIDIOC_STREAMOFF, &type);
    for (auto [p, len] : maps_) ::munmap(p, len);
    if (!maps_.empty()) {
      v4l2_requestbuffers req{};
      req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      req.memory = V4L2_MEMORY_MMAP;
      xioctl(fd_, VIDIOC_REQBUFS, &req);
    }
    maps_.clear();
  }

  // The poll has no timeout. The stop signal is checked before any device error, so a stop wins
  // even when both are ready.
  void run() {
    nameThisThread("vorn.camera.video");
    const int w = format_.width, h = format_.height;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (fds[1].revents) return;
      // A poll error or a hang-up is reported once through `delivery_` and ends the thread; `stop`
      // still joins it.
      if (rc < 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
        delivery_->fail(rc < 0 ? std::strerror(errno) : "the device went away");
        return;
      }
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
        // The descriptor is non-blocking, so a wake-up with no filled buffer just polls again.
        if (errno == EAGAIN) continue;
        delivery_->fail(std::strerror(errno));
        return;
      }
      const uint64_t now = monotonicNowNs();
      // Buffers the driver flags as bad, and indices outside `maps_`, are not delivered but are
      // still requeued below.
      if (!(b.flags & V4L2_BUF_FLAG_ERROR) && b.index < maps_.size() && format_.encoding == CameraEncoding::mjpeg) {
        const auto* p = static_cast<const uint8_t*>(maps_[b.index].first);
        // The used byte count is clamped to the mapped length, so the decoder never reads past the
        // map.
        if (decoder_->decode(p, std::min<size_t>(b.bytesused, maps_[b.index].second), w, h)) {
          const uint8_t* planes[1] = {decoder_->bgrx()};
          const int strides[1] = {decoder_->stride()};
          delivery_->deliver(planes, strides, SourceLayout::bgrx, w, h, now);
        }
      } else if (!(b.flags & V4L2_BUF_FLAG_ERROR) && b.index < maps_.size()) {
        const auto* p = static_cast<const uint8_t*>(maps_[b.index].first);
        // A driver that leaves `bytesused` at 0 has its whole buffer taken as the picture.
        const size_t size = b.bytesused ? std::min<size_t>(b.bytesused, maps_[b.index].second) : maps_[b.index].second;
        const uint8_t* planes[3] = {};
        int strides[3] = {};
        // The block is split into plane pointers using the driver's row stride; a block too small
        // for the size is dropped.
        if (sourcePlanesInBlock(format_.layout, w, h, p, size, stride_, planes, strides))
          delivery_->deliver(planes, strides, format_.layout, w, h, now);
      }
      // Every dequeued buffer goes back to the driver, or capture would run out of buffers after
      // `req.count` pictures.
      if (xioctl(fd_, VIDIOC_QBUF, &b) < 0) {
        delivery_->fail(std::strerror(errno));
        return;
      }
    }
  }

  const int fd_;
  const std::string name_;
  const CameraFormatOffer format_;
  const int stride_;
  // One mapping per buffer, pushed in index order, so `b.index` selects its own mapping.
  std::vector<std::pair<void*, size_t>> maps_;
  int stopFd_ = -1;
  std::optional<CameraPictureDelivery> delivery_;
  std::unique_ptr<MjpegDecoder> decoder_;
  std::thread thread_;
};

}  // namespace

// Only ids in the current listing are opened. An id that is not listed leaves `name` empty.
std::unique_ptr<CameraCapture> openV4l2Camera(const std::string& id) {
  std::string name;
  for (const auto& d : v4l2CameraDevices())
    if (d.uniqueID == id) name = d.localizedName;
  const std::string missing = "No camera with id " + id + " (was it unplugged?).";
  if (name.empty()) throw cameraError(CameraErrorCode::noSuchCamera, missing);
  // A listed id is the prefix and the device's path.
  const std::string path = id.substr(kV4l2CameraPrefix.size());
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // errno is saved before building the message, which could overwrite it.
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM)
      throw cameraError(CameraErrorCode::accessDenied, "The camera " + name + " may not be used: " + std::strerror(err) + ".");
    if (err == EBUSY) throw cameraError(CameraErrorCode::busy, "The camera " + name + " is busy.");
    throw cameraError(CameraErrorCode::noSuchCamera, missing);
  }
  // With no usable offer the descriptor is closed before throwing, as on every later failure here.
  auto format = chooseCameraFormat(offersOf(fd));
  if (!format) {
    ::close(fd);
    throw cameraError(CameraErrorCode::unreadable, "Could not read the camera.");
  }
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = static_cast<uint32_t>(format->width);
  f.fmt.pix.height = static_cast<uint32_t>(format->height);
  f.fmt.pix.pixelformat = format->code;
  // Asks for progressive pictures.
  f.fmt.pix.field = V4L2_FIELD_NONE;
  if (xioctl(fd, VIDIOC_S_FMT, &f) < 0) {
    const int err = errno;
    ::close(fd);
    if (err == EBUSY) throw cameraError(CameraErrorCode::busy, "The camera " + name + " is busy.");
    throw cameraError(CameraErrorCode::unreadable, "Could not read the camera.");
  }
  // The driver may round the size; what it says is what it gives.
  const bool mjpeg = f.fmt.pix.pixelformat == V4L2_PIX_FMT_MJPEG;
  // The layout is read again from the driver's reply, since it may have set a pixel format other
  // than the one asked for.
  auto layout = mjpeg ? std::optional<SourceLayout>(SourceLayout::bgrx) : layoutOf(f.fmt.pix.pixelformat);
  if (!layout || f.fmt.pix.width < 1 || f.fmt.pix.height < 1) {
    ::close(fd);
    throw cameraError(CameraErrorCode::unreadable, "Could not read the camera.");
  }
  CameraFormatOffer chosen{*layout, static_cast<int>(f.fmt.pix.width), static_cast<int>(f.fmt.pix.height),
                           mjpeg ? CameraEncoding::mjpeg : CameraEncoding::raw, f.fmt.pix.pixelformat};
  // A stride of 0 from the driver is replaced by the row size derived from the layout and width.
  const int stride = f.fmt.pix.bytesperline ? static_cast<int>(f.fmt.pix.bytesperline)
                                            : sourceRowBytes(*layout, 0, chosen.width);
  // 30 pictures a second where the camera can; the frame clock takes what comes.
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe = {1, 30};
  // The result is ignored, so a camera that won't set its rate still opens at whatever rate it
  // runs.
  xioctl(fd, VIDIOC_S_PARM, &parm);
  return std::make_unique<V4l2Camera>(fd, name, chosen, stride);
}

}  // namespace vorn

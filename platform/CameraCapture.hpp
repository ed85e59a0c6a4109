#pragma once
// Camera capture: one input of a take, pictures of one camera converted to
// NV12 straight into buffers its consumer lends (the camera track's pool),
// so that no picture is allocated or copied again on the way.
//
// On Linux the camera is a PipeWire `Video/Source` node with the camera role
// (how desktops running WirePlumber present V4L2 and libcamera cameras), or a
// V4L2 video-capture device opened directly where no PipeWire runs (pipewire/
// and v4l2/, beside the device listing; Cameras.cpp picks between them).
#include <cstdint>
#include <memory>
#include <string>

#include "Picture.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {

/// Domain of camera capture errors (PlatformError::domain).
inline constexpr const char* kCameraErrorDomain = "Camera";

/// Camera capture's error codes (PlatformError::code in kCameraErrorDomain).
enum class CameraErrorCode : int64_t {
  /// No camera has the asked-for id (unplugged).
  noSuchCamera = 1,
  /// The camera serves another user and refuses a second (EBUSY).
  busy = 2,
  /// We may not open the camera (EACCES, or PipeWire refused us).
  accessDenied = 3,
  /// The camera offers no picture format that can be read and converted.
  unreadable = 4,
  /// The camera failed while running (unplugged, or a read error).
  failed = 5,
};

/// The number a PlatformError carries for `code`.
constexpr int64_t errorNumber(CameraErrorCode code) { return static_cast<int64_t>(code); }

/// The consumer of a camera's pictures: it lends the buffer each picture is
/// converted into and takes it back filled. Both calls come on the camera's
/// own thread ("vorn.camera.video"), in order, and must not block.
class CameraPictureSink {
 public:
  virtual ~CameraPictureSink() = default;
  /// An NV12 buffer of the delivered size for the next picture; null when
  /// none is free, and that picture is dropped (late pictures are dropped,
  /// never queued).
  virtual PictureRef pictureBuffer() = 0;
  /// The buffer of the last `pictureBuffer`, now holding the picture seen
  /// at `hostTimeNs` (CLOCK_MONOTONIC). The sink keeps it; the camera never
  /// touches it again.
  virtual void pictureTaken(PictureRef picture, uint64_t hostTimeNs) = 0;
  /// The camera stopped delivering for good while running (unplugged, or
  /// its server or device failed): PlatformError in kCameraErrorDomain with
  /// code failed, whose description is the cause alone ("it is gone", a
  /// device error), for the sink to word. Comes at most once, on the
  /// camera's thread, after the last picture; must not block nor call `stop`.
  virtual void cameraFailed(const PlatformError& error) { (void)error; }
};

/// One opened camera. Pictures come only between start and stop.
class CameraCapture {
 public:
  virtual ~CameraCapture() = default;
  /// The camera's description (its name in `cameraDevices()`).
  virtual const std::string& name() const = 0;
  /// The size the camera takes pictures at: 1280 × 720 where it offers
  /// that, else the format nearest to it. The caller derives the delivered
  /// size from it (`cameraSize`).
  virtual int nativeWidth() const = 0;
  virtual int nativeHeight() const = 0;
  /// Starts delivering pictures scaled to `width` × `height` (even sizes),
  /// BT.709 video range, into buffers of `sink`, which the camera keeps
  /// until stopped. Returns once the camera runs. Throws PlatformError
  /// (kCameraErrorDomain): busy (a PipeWire camera learns that another user
  /// holds the device only when its stream starts), noSuchCamera (gone since
  /// it was opened), failed.
  virtual void start(int width, int height, std::shared_ptr<CameraPictureSink> sink) = 0;
  /// Returns once no sink call runs or will come; harmless twice or before
  /// a start.
  virtual void stop() = 0;
};

/// Opens the camera with `id` (an id of `cameraDevices()`; "default" is no
/// special id) for this process alone and chooses its format. Throws
/// PlatformError (kCameraErrorDomain): noSuchCamera, busy, accessDenied,
/// unreadable.
std::unique_ptr<CameraCapture> openCamera(const std::string& id);

}  // namespace vorn

// The camera's pictures come on the session's thread loop ("vorn.camera.video"),
// whose lock is held around every stream callback: stopping takes that lock,
// so that once it has it no picture is half delivered and none will come.
#include "pipewire/PipeWireCamera.hpp"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "MonotonicClock.hpp"
#include "video/CameraPictures.hpp"
#include "video/MjpegDecoder.hpp"

namespace vorn {
namespace {

using Clock = PipeWireSession::Clock;

// Bounds of the waits on the server: it answers within milliseconds when
// healthy; a camera that has to power up takes up to a second or two.
constexpr auto kStartLimit = std::chrono::seconds(5);

// Wraps a camera error code and its message as a PlatformError in the camera domain; every throw
// in this file goes through it.
PlatformError cameraError(CameraErrorCode code, const std::string& text) {
  return PlatformError(kCameraErrorDomain, errorNumber(code), text);
}

// A CameraCapture over one camera node. start builds a stream that asks for exactly the format
// chosen at open, then waits on the loop until it streams. From then on onProcess hands the newest
// buffer to the delivery. stop, a stream error or the node's removal ends the delivery.
class PipeWireCamera final : public CameraCapture {
 public:
  PipeWireCamera(std::unique_ptr<PipeWireSession> session, PipeWireCameraNode node, CameraFormatOffer format)
      : session_(std::move(session)), node_(std::move(node)), format_(format) {
    // The session reports the removal of any node, so only this camera's id is acted on. The
    // handler captures this, which is why the destructor clears it.
    session_->onNodeRemoved([this](uint32_t id) {
      if (id == node_.id) nodeGone();
    });
  }
  ~PipeWireCamera() override {
    // Stopping first removes the stream listener under the loop lock, so no stream callback can
    // reach this object while it is being destroyed.
    stop();
    session_->onNodeRemoved(nullptr);
  }

  const std::string& name() const override { return node_.description; }
  int nativeWidth() const override { return format_.width; }
  int nativeHeight() const override { return format_.height; }

  void start(int width, int height, std::shared_ptr<CameraPictureSink> sink) override {
    checkCameraPictureSize(width, height);
    // Any earlier stream is torn down first, so start may be called again on the same camera.
    stop();
    // Held through the wait below; waitLocked releases it while sleeping, which lets the loop
    // thread run the callbacks that end the wait.
    PipeWireLock lock(session_->loop());
    delivery_.emplace(width, height, std::move(sink));
    // The decoder is made once and kept across later starts.
    if (format_.encoding == CameraEncoding::mjpeg && !decoder_) decoder_ = std::make_unique<MjpegDecoder>();
    // Clears the previous run's state so the wait sees only this stream's events. gone_ is not
    // cleared: once the node has been removed, every later start ends in noSuchCamera.
    state_ = PW_STREAM_STATE_UNCONNECTED;
    error_.clear();
    running_ = false;
    const std::string serial = std::to_string(node_.serial);
    // The target is given by serial, and don't-reconnect stops the stream from being moved to
    // another source.
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, serial.c_str(),
                                             PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    stream_ = pw_stream_new(session_->core(), "vorn-recorder-helper camera", props);
    if (!stream_) {
      delivery_.reset();
      throw cameraError(CameraErrorCode::failed, "The camera " + name() + " could not be read.");
    }
    pw_stream_add_listener(stream_, &listener_, &kEvents, this);
    // The format pod is built in this stack buffer, and params[0] points into it; that is fine
    // because it is used only by pw_stream_connect within this scope.
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_rectangle size = SPA_RECTANGLE(static_cast<uint32_t>(format_.width), static_cast<uint32_t>(format_.height));
    // The frame rate asked for is 30 per second by preference, but any rate from 0 to 1000 is
    // accepted, so the node keeps its own.
    const spa_fraction rate = SPA_FRACTION(30, 1), minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(1000, 1);
    const spa_pod* params[1];
    if (format_.encoding == CameraEncoding::mjpeg)
      params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
          SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size,
          SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
          SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    else
      params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
          SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
          SPA_POD_Id(format_.code), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
          SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    // MAP_BUFFERS makes the buffer memory readable through spa_data::data, which deliver relies
    // on.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_DONT_RECONNECT);
    // By node id as well as by serial: a target that is not found must never
    // fall back to some other source.
    if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, node_.id, flags, params, 1) < 0) {
      // This also resets the delivery, so a failed start keeps nothing.
      destroyStreamLocked();
      throw cameraError(CameraErrorCode::failed, "The camera " + name() + " could not be read.");
    }
    // The predicate is re-checked whenever onStateChanged or nodeGone signals. The wait gives up
    // after kStartLimit (5 s).
    const bool ok = session_->waitLocked(
        [&] { return state_ == PW_STREAM_STATE_STREAMING || state_ == PW_STREAM_STATE_ERROR || gone_; },
        Clock::now() + kStartLimit);
    // A removal wins even if streaming was reached in the same wait: the stream is then destroyed
    // and noSuchCamera is thrown.
    if (ok && state_ == PW_STREAM_STATE_STREAMING && !gone_) {
      running_ = true;
      return;
    }
    const std::string why = error_;
    // timedOut is set only when the deadline passed with none of the three conditions met.
    const bool timedOut = !ok;
    destroyStreamLocked();
    if (gone_) throw cameraError(CameraErrorCode::noSuchCamera, "No camera with id " + node_.cameraId + " (was it unplugged?).");
    // The server's text is matched by substring: "busy" or "Busy" gives busy, and "ermission"
    // (which catches both capitalisations) or "not allowed" gives accessDenied. Anything else is
    // failed.
    if (why.find("busy") != std::string::npos || why.find("Busy") != std::string::npos)
      throw cameraError(CameraErrorCode::busy, "The camera " + name() + " is busy.");
    if (why.find("ermission") != std::string::npos || why.find("not allowed") != std::string::npos)
      throw cameraError(CameraErrorCode::accessDenied, "The camera " + name() + " may not be used: " + why + ".");
    throw cameraError(CameraErrorCode::failed, timedOut ? "The camera " + name() + " did not start in time."
                                                        : "The camera " + name() + " failed: " + why + ".");
  }

  // With no stream, this only clears running_ and the delivery.
  void stop() override {
    PipeWireLock lock(session_->loop());
    destroyStreamLocked();
  }

 private:
  // The caller holds the loop lock. The listener is removed before disconnecting, so the state
  // change that the disconnect causes never reaches onStateChanged.
  void destroyStreamLocked() {
    running_ = false;
    if (stream_) {
      spa_hook_remove(&listener_);
      pw_stream_disconnect(stream_);
      pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
    delivery_.reset();
  }

  // Runs on the loop thread from the registry's removal event. The delivery is failed only if
  // pictures were flowing, and the signal wakes a start that is waiting.
  void nodeGone() {
    gone_ = true;
    if (running_ && delivery_) delivery_->fail("it is gone");
    running_ = false;
    pw_thread_loop_signal(session_->loop(), false);
  }

  // error_ keeps the last non-null message. The delivery is failed at most once, because running_
  // is cleared here.
  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<PipeWireCamera*>(data);
    self->state_ = state;
    if (error) self->error_ = error;
    if (self->running_ && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)) {
      self->running_ = false;
      if (self->delivery_) self->delivery_->fail(error ? error : "its stream ended");
    }
    pw_thread_loop_signal(self->session_->loop(), false);
  }

  // Runs when the format is fixed. It records the negotiated size that deliver reads. If parsing
  // fails, the old size stays and no buffer params are sent.
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireCamera*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    if (self->format_.encoding == CameraEncoding::mjpeg) {
      spa_video_info_mjpg info{};
      if (spa_format_video_mjpg_parse(param, &info) < 0) return;
      self->width_ = static_cast<int>(info.size.width);
      self->height_ = static_cast<int>(info.size.height);
    } else {
      spa_video_info_raw info{};
      if (spa_format_video_raw_parse(param, &info) < 0) return;
      self->width_ = static_cast<int>(info.size.width);
      self->height_ = static_cast<int>(info.size.height);
    }
    // Plain memory only: DMA buffers would need mapping through the GPU.
    uint8_t buffer[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(self->stream_, params, 1);
  }

  // Only the last of the ready buffers is kept. For example, with three waiting, the first two go
  // straight back unseen and the third is delivered. It is requeued whether or not it was
  // delivered.
  static void onProcess(void* data) {
    auto* self = static_cast<PipeWireCamera*>(data);
    // Only the newest picture counts: older ones waiting are late.
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream_)) {
      if (newest) pw_stream_queue_buffer(self->stream_, newest);
      newest = b;
    }
    if (!newest) return;
    if (self->running_ && self->delivery_) self->deliver(newest->buffer);
    pw_stream_queue_buffer(self->stream_, newest);
  }

  void deliver(spa_buffer* buf) {
    // Taken before any decoding, so the time marks arrival rather than the end of the work.
    const uint64_t now = monotonicNowNs();
    const int w = width_, h = height_;
    // A size not yet negotiated (0) or an empty buffer drops the picture silently.
    if (w < 1 || h < 1 || buf->n_datas < 1) return;
    if (format_.encoding == CameraEncoding::mjpeg) {
      const spa_data& d = buf->datas[0];
      if (!d.data || !d.chunk || d.chunk->offset >= d.maxsize) return;
      // The chunk is clipped to the mapped memory. For example, maxsize 100000, offset 0 and chunk
      // size 120000 give 100000 bytes to decode.
      const size_t size = std::min<size_t>(d.chunk->size, d.maxsize - d.chunk->offset);
      if (!decoder_->decode(static_cast<const uint8_t*>(d.data) + d.chunk->offset, size, w, h)) return;
      const uint8_t* planes[1] = {decoder_->bgrx()};
      const int strides[1] = {decoder_->stride()};
      delivery_->deliver(planes, strides, SourceLayout::bgrx, w, h, now);
      return;
    }
    const SourceLayout layout = format_.layout;
    const int planeCount = sourcePlaneCount(layout);
    const uint8_t* planes[3] = {};
    int strides[3] = {};
    // Null when the memory is unmapped, there is no chunk, the chunk is empty or the offset lies
    // past the end.
    auto base = [](const spa_data& d) -> const uint8_t* {
      if (!d.data || !d.chunk || d.chunk->size == 0 || d.chunk->offset >= d.maxsize) return nullptr;
      return static_cast<const uint8_t*>(d.data) + d.chunk->offset;
    };
    // One data per plane. Each stride comes from the chunk or falls back to a packed row. A plane
    // is rejected when its stride is shorter than a packed row or when stride × rows exceeds what
    // follows the offset; for example, stride 1280 × 480 rows needs 614400 bytes.
    if (buf->n_datas >= static_cast<uint32_t>(planeCount)) {
      for (int i = 0; i < planeCount; ++i) {
        const spa_data& d = buf->datas[i];
        planes[i] = base(d);
        if (!planes[i]) return;
        const int packed = sourceRowBytes(layout, i, w);
        strides[i] = d.chunk->stride > 0 ? d.chunk->stride : packed;
        const size_t rows = static_cast<size_t>(sourcePlaneRows(layout, i, h));
        if (strides[i] < packed || static_cast<size_t>(strides[i]) * rows > d.maxsize - d.chunk->offset) return;
      }
    } else {
      // All planes in one block, one after the other.
      const spa_data& d = buf->datas[0];
      const uint8_t* p = base(d);
      if (!p) return;
      // The first plane's stride is passed on, and sourcePlanesInBlock splits the block and checks
      // it against the remaining size.
      const int stride = d.chunk->stride > 0 ? d.chunk->stride : sourceRowBytes(layout, 0, w);
      if (!sourcePlanesInBlock(layout, w, h, p, d.maxsize - d.chunk->offset, stride, planes, strides)) return;
    }
    delivery_->deliver(planes, strides, layout, w, h, now);
  }

  static const pw_stream_events kEvents;

  // Owned: the loop, core and registry live as long as the camera does.
  std::unique_ptr<PipeWireSession> session_;
  PipeWireCameraNode node_;
  CameraFormatOffer format_;
  // The rest is touched on the loop's thread or with its lock held.
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  // Present from start until stop, a failed start or destruction.
  std::optional<CameraPictureDelivery> delivery_;
  std::unique_ptr<MjpegDecoder> decoder_;
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  std::string error_;
  // True only between a successful start and the next stop, stream error or removal.
  bool running_ = false;
  bool gone_ = false;
  // Set only by onParamChanged and never reset, so it can hold the previous run's size until the
  // new format arrives.
  int width_ = 0, height_ = 0;
};

// Only three stream events are handled; the rest stay null.
const pw_stream_events PipeWireCamera::kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = PipeWireCamera::onStateChanged;
  e.param_changed = PipeWireCamera::onParamChanged;
  e.process = PipeWireCamera::onProcess;
  return e;
}();

}  // namespace

std::unique_ptr<CameraCapture> openPipeWireCamera(std::unique_ptr<PipeWireSession> session,
                                                  const PipeWireCameraNode& node) {
  // Format enumeration is given 3 s.
  auto offers = session->formatsOf(node.id, Clock::now() + std::chrono::seconds(3));
  auto format = chooseCameraFormat(offers);
  // No usable offer, for example because none arrived in time or only unmapped formats were
  // offered, throws unreadable.
  if (!format) throw cameraError(CameraErrorCode::unreadable, "Could not read the camera.");
  return std::make_unique<PipeWireCamera>(std::move(session), node, *format);
}

}  // namespace vorn

#include "wayland/PortalStream.hpp"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "MonotonicClock.hpp"
#include "pipewire/PipeWireSession.hpp"
#include "video/ChangedAreaConverter.hpp"
#include "video/Nv12Converter.hpp"
#include "wayland/CastPointer.hpp"
#include "wayland/PortalScreenCast.hpp"
#include "wayland/Screencopy.hpp"
#include "video/StillScaling.hpp"

namespace vorn::wayland {
namespace {

using Clock = PortalSession::Clock;
using namespace std::chrono_literals;
using enum CaptureErrorCode;

// The label of each cast's PipeWire loop.
constexpr const char* kThreadName = "vorn.portal.cast";
// How long the stream may take from its connection to its first state of
// streaming: the compositor answers in milliseconds.
constexpr auto kStreamLimit = 5s;
// How long a stream's start may take in all, the desktop's dialog included:
// a little less than a take gives its start (10 s), so that a dialog nobody
// answered is closed the portal's way (Request.Close) and the take says that
// the desktop did not answer. (GNOME's back end 43 falls over when a dialog
// goes away unanswered, either way; the bus starts it again.)
constexpr auto kStartLimit = 9s;
// Cursor bitmaps up to this size: the compositor offers no cursor metadata
// to a consumer that allows less than its largest cursor.
constexpr int kCursorBitmapSide = 384;
constexpr int kMaxDamageRegions = 16;
// Buffers between the compositor and us: one being read, one being drawn,
// one spare. Each is a whole picture in shared memory (8 MB at 1080p) that
// counts in our memory once mapped: left to the compositor, a 10 s take at
// 1080p peaked at 233 MB, with three at 122 MB, with as many pictures.
constexpr int kBuffers = 3;
// A monitor's cast sends its first picture at once where it sends one at
// all; after this long without one it is taken another way (Screencopy.hpp).
constexpr auto kFirstPictureWait = 500ms;

[[noreturn]] void fail(CaptureErrorCode code, const std::string& text) { throw captureError(code, text); }

constexpr size_t cursorMetaSize(int side) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<size_t>(side) * static_cast<size_t>(side) * 4;
}

bool sameArea(const Rect& a, const Rect& b) {
  return std::fabs(a.minX() - b.minX()) < 1 && std::fabs(a.minY() - b.minY()) < 1 &&
         std::fabs(a.width() - b.width()) < 1 && std::fabs(a.height() - b.height()) < 1;
}

/// The portal session of a target: the kept grant when it shows what is
/// asked for, else (when it `mayAsk`) the desktop's dialog. A new grant is
/// kept; one the desktop no longer keeps is forgotten.
std::unique_ptr<PortalSession> openSession(const CastTarget& target, bool showsCursor, bool mayAsk,
                                           Clock::time_point deadline) {
  PortalRequest request{target.kind, showsCursor, keptRestoreToken(target.kind)};
  if (!mayAsk) {
    // The portal would ask for a grant it does not know: only one the
    // desktop still keeps is tried.
    if (!request.restoreToken) fail(userDeclined, "No screen share has been granted yet.");
    if (!PortalSession::grantKept(*request.restoreToken, deadline)) {
      forgetRestoreToken(target.kind);
      fail(userDeclined, "The desktop no longer keeps the screen share it granted.");
    }
  }
  auto session = PortalSession::start(request, deadline);
  auto shows = [&](const PortalSession& s) { return castShows(s.cast(), target); };
  if (!shows(*session) && request.restoreToken && mayAsk) {
    // The kept grant is of something else: the user chooses again.
    session.reset();
    request.restoreToken.reset();
    session = PortalSession::start(request, deadline);
  }
  if (!session->cast().restoreToken.empty()) keepRestoreToken(target.kind, session->cast().restoreToken);
  if (!shows(*session))
    fail(noCaptureSource, target.kind == CastSourceKind::window
                              ? "The desktop shared something else than a window."
                              : "The desktop shared another display than the one asked for.");
  return session;
}

/// The buffer's crop rectangle as the compositor tells it (possibly empty),
/// or none.
std::optional<PixelArea> cropOf(spa_buffer* buf) {
  const auto* meta =
      static_cast<const spa_meta_region*>(spa_buffer_find_meta_data(buf, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  if (!meta) return std::nullopt;
  return PixelArea{meta->region.position.x, meta->region.position.y, static_cast<int>(meta->region.size.width),
                   static_cast<int>(meta->region.size.height)};
}

/// One picture as the stream has it: where its pixels start and their layout.
struct Picture {
  const uint8_t* pixels = nullptr;
  int stride = 0;
  SourceLayout layout = SourceLayout::bgrx;
  int width = 0, height = 0;
  /// Where it may differ from the picture delivered before, in its pixels:
  /// the whole picture where the desktop does not say.
  FrameArea changed;
};

/// A running cast: the portal session, the PipeWire connection and the
/// stream on it. Pictures go to `sink` and the stream's end to `lost`, both
/// on the loop's thread with its lock held; destroying the cast stops both.
class RunningCast {
 public:
  using Sink = std::function<void(const Picture&)>;
  using Lost = std::function<void(const std::string& why)>;

  RunningCast(const CastTarget& target, bool showsCursor, bool mayAsk, Sink sink, Lost lost,
              Clock::time_point deadline)
      : target_(target), sink_(std::move(sink)), lost_(std::move(lost)) {
    portal_ = openSession(target, showsCursor, mayAsk, deadline);
    // The pointer can be placed on the desktop in a monitor's cast only.
    if (target.kind == CastSourceKind::monitor)
      pointer_.display = portal_->cast().logicalBounds ? portal_->cast().logicalBounds : target.display;
    int error = 0;
    pipewire_ = PipeWireSession::connectFd(portal_->takeRemote(), kThreadName, deadline, &error);
    if (!pipewire_) fail(failedToStart, "The screen cast's PipeWire connection did not answer.");
    PipeWireLock lock(pipewire_->loop());
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    stream_ = pw_stream_new(pipewire_->core(), "vorn-recorder-helper screen", props);
    if (!stream_) fail(failedToStart, "The screen cast's stream could not be made.");
    pw_stream_add_listener(stream_, &listener_, &kEvents, this);
    // A consumer that offers no format is dropped by the session manager.
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_rectangle size = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1),
                        maxSize = SPA_RECTANGLE(16384, 16384);
    const spa_fraction rate = SPA_FRACTION(0, 1), minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(1000, 1);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)))};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_DONT_RECONNECT);
    // The desktop sends a picture when the screen changes, and one as the
    // stream starts: that one may come before the wait below has woken up,
    // and must not be lost on a still screen.
    delivering_ = true;
    if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, portal_->cast().node, flags, params, 1) < 0) {
      destroyLocked();
      fail(failedToStart, "The screen cast's stream could not be connected.");
    }
    const bool ok = pipewire_->waitLocked(
        [&] { return state_ == PW_STREAM_STATE_STREAMING || state_ == PW_STREAM_STATE_ERROR; },
        std::min(deadline, Clock::now() + kStreamLimit));
    if (!ok || state_ != PW_STREAM_STATE_STREAMING) {
      const std::string why = error_;
      destroyLocked();
      fail(failedToStart, why.empty() ? "The screen cast's stream did not start." : "The screen cast failed: " + why + ".");
    }
    running_ = true;
  }

  /// Sees that the cast's first picture comes: a monitor's cast that has
  /// sent none in a moment gets one of the same output through the
  /// compositor's screencopy, where it offers that, within `deadline`.
  void ensureFirstPicture(Clock::time_point deadline) {
    {
      PipeWireLock lock(pipewire_->loop());
      if (pipewire_->waitLocked([&] { return delivered_ || !running_; },
                                std::min(deadline, Clock::now() + kFirstPictureWait)) ||
          target_.kind != CastSourceKind::monitor)
        return;
    }
    const auto shot = screencopyOutput(portal_->cast().logicalBounds ? portal_->cast().logicalBounds : target_.display,
                                       deadline);
    if (!shot) return;
    PipeWireLock lock(pipewire_->loop());
    if (delivered_ || !running_) return;
    deliverPixels(shot->pixels.data(), shot->stride, shot->layout, 0, 0, shot->width, shot->height);
  }

  ~RunningCast() {
    if (pipewire_) {
      PipeWireLock lock(pipewire_->loop());
      destroyLocked();
    }
    pipewire_.reset();  // its loop ends before the portal session closes
    portal_.reset();
  }

  RunningCast(const RunningCast&) = delete;
  RunningCast& operator=(const RunningCast&) = delete;

 private:
  void destroyLocked() {
    running_ = false;
    delivering_ = false;
    if (stream_) {
      spa_hook_remove(&listener_);
      pw_stream_disconnect(stream_);
      pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
  }

  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<RunningCast*>(data);
    self->state_ = state;
    if (error) self->error_ = error;
    if (self->running_ && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)) {
      self->running_ = false;
      if (self->lost_) self->lost_(error ? error : "the desktop ended the stream");
    }
    pw_thread_loop_signal(self->pipewire_->loop(), false);
  }

  static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<RunningCast*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->layout_ = layoutOfVideoFormat(info.format);
    self->width_ = static_cast<int>(info.size.width);
    self->height_ = static_cast<int>(info.size.height);
    self->pointer_.cropX = self->pointer_.cropY = 0;
    self->pointer_.cropWidth = self->width_;
    self->pointer_.cropHeight = self->height_;
    // Plain memory, and the metadata that says what a picture shows.
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[5];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBuffers, 2, kBuffers), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kMaxDamageRegions, sizeof(spa_meta_region),
                                 sizeof(spa_meta_region) * kMaxDamageRegions)));
    params[4] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1), cursorMetaSize(kCursorBitmapSide))));
    pw_stream_update_params(self->stream_, params, 5);
  }

  static bool hasPicture(const pw_buffer* b) {
    spa_buffer* buf = b->buffer;
    if (buf->n_datas < 1) return false;
    const auto* header =
        static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
    if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return false;
    const spa_data& d = buf->datas[0];
    return d.data && d.chunk && d.chunk->size > 0 && d.chunk->offset < d.maxsize;
  }

  static void onProcess(void* data) {
    auto* self = static_cast<RunningCast*>(data);
    // The newest picture counts; buffers without one (only the pointer
    // moved) are handed back unread.
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream_)) {
      self->notePointer(b->buffer);
      if (!hasPicture(b)) {
        pw_stream_queue_buffer(self->stream_, b);
        continue;
      }
      self->noteDamage(b->buffer);
      if (newest) pw_stream_queue_buffer(self->stream_, newest);
      newest = b;
    }
    if (!newest) return;
    if (self->delivering_) self->deliver(newest->buffer);
    pw_stream_queue_buffer(self->stream_, newest);
  }

  /// Publishes where the buffer shows the pointer, when it moved (the
  /// compositor tells it with every buffer, also with those that carry
  /// only the pointer).
  void notePointer(spa_buffer* buf) {
    if (!pointer_.display) return;
    const auto* cursor =
        static_cast<const spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (!cursor) return;
    if (!spa_meta_cursor_is_valid(cursor)) {
      lastPointer_.reset();  // off the monitor, or hidden
      return;
    }
    if (const auto crop = cropOf(buf); crop && crop->w > 0 && crop->h > 0) {
      pointer_.cropX = crop->x;
      pointer_.cropY = crop->y;
      pointer_.cropWidth = crop->w;
      pointer_.cropHeight = crop->h;
    }
    const auto at = desktopPointOf(cursor->position.x, cursor->position.y, pointer_);
    if (!at) {
      lastPointer_.reset();
      return;
    }
    if (at == lastPointer_) return;
    lastPointer_ = at;
    const auto* header =
        static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
    const uint64_t pts = header && header->pts > 0 ? static_cast<uint64_t>(header->pts) : 0;
    publishCastPointer(*at, castPointerTimeNs(monotonicNowNs(), pts));
  }

  /// Adds what the desktop says changed in `buf` to the area changed since
  /// the last delivered picture (a buffer's damage is counted even when a
  /// newer buffer replaces it).
  void noteDamage(spa_buffer* buf) {
    const spa_meta* meta = spa_buffer_find_meta(buf, SPA_META_VideoDamage);
    if (!meta) {
      changeUnknown_ = true;
      return;
    }
    spa_meta_region* r = nullptr;
    spa_meta_for_each(r, meta) {
      if (!spa_meta_region_is_valid(r)) break;  // the list ends at the first empty region
      changedTop_ = std::min(changedTop_, r->region.position.y);
      changedBottom_ = std::max(changedBottom_, r->region.position.y + static_cast<int>(r->region.size.height));
      changedLeft_ = std::min(changedLeft_, r->region.position.x);
      changedRight_ = std::max(changedRight_, r->region.position.x + static_cast<int>(r->region.size.width));
    }
  }

  void deliver(spa_buffer* buf) {
    if (!layout_ || width_ < 2 || height_ < 2) return;
    const spa_data& d = buf->datas[0];
    const int stride = d.chunk->stride > 0 ? d.chunk->stride : width_ * 4;
    if (stride < width_ * 4 || static_cast<size_t>(stride) * static_cast<size_t>(height_) > d.maxsize - d.chunk->offset)
      return;  // a short picture
    // The part of the buffer that holds the picture (a window's cast is a
    // full-size buffer with the window at its top left).
    const auto shown = castPictureArea(cropOf(buf), width_, height_, target_.kind == CastSourceKind::window);
    if (!shown) return;
    const int cx = shown->x, cy = shown->y, cw = shown->w, ch = shown->h;
    deliverPixels(static_cast<const uint8_t*>(d.data) + d.chunk->offset, stride, *layout_, cx, cy, cw, ch);
  }

  /// Hands the part asked for of the `cw` x `ch` picture at (`cx`, `cy`) of
  /// `pixels` to the sink, when it changed.
  void deliverPixels(const uint8_t* pixels, int stride, SourceLayout layout, int cx, int cy, int cw, int ch) {
    const double pointW = target_.display ? target_.display->width() : cw;
    const PixelArea part = pixelAreaOf(target_.sourceRect, pointW, cw, ch);
    if (part.w < 2 || part.h < 2) return;
    // The changed area of the part; none changed: no picture (the frame
    // track repeats the last one). The first picture is always whole.
    const int top = cy + part.y, left = cx + part.x;
    const bool known = delivered_ && !changeUnknown_;
    const int changedTop = std::clamp(changedTop_ - top, 0, part.h);
    const int changedBottom = std::clamp(changedBottom_ - top, changedTop, part.h);
    const int changedLeft = std::clamp(changedLeft_ - left, 0, part.w);
    const int changedRight = std::clamp(changedRight_ - left, changedLeft, part.w);
    changeUnknown_ = false;
    changedTop_ = changedLeft_ = INT_MAX;
    changedBottom_ = changedRight_ = INT_MIN;
    if (known && (changedTop == changedBottom || changedLeft == changedRight)) return;
    if (!delivered_) pw_thread_loop_signal(pipewire_->loop(), false);  // the start may wait for it
    delivered_ = true;
    Picture p;
    p.pixels = pixels + static_cast<size_t>(cy + part.y) * static_cast<size_t>(stride) + static_cast<size_t>(cx + part.x) * 4;
    p.stride = stride;
    p.layout = layout;
    p.width = part.w;
    p.height = part.h;
    p.changed = known ? FrameArea{changedLeft, changedTop, changedRight - changedLeft, changedBottom - changedTop}
                      : FrameArea{0, 0, part.w, part.h};
    sink_(p);
  }

  static const pw_stream_events kEvents;

  const CastTarget target_;
  const Sink sink_;
  const Lost lost_;
  std::unique_ptr<PortalSession> portal_;
  std::unique_ptr<PipeWireSession> pipewire_;
  // The rest is touched on the loop's thread or with its lock held.
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  std::string error_;
  bool running_ = false;     // the stream's end is reported
  bool delivering_ = false;  // pictures go to the sink
  std::optional<SourceLayout> layout_;
  int width_ = 0, height_ = 0;
  CastPlacement pointer_;                 // where the buffers lie on the desktop
  std::optional<ScreenPoint> lastPointer_;  // the last place published
  // What changed since the last delivered picture, in buffer rows.
  bool delivered_ = false;
  bool changeUnknown_ = false;
  int changedTop_ = INT_MAX, changedBottom_ = INT_MIN, changedLeft_ = INT_MAX, changedRight_ = INT_MIN;
};

const pw_stream_events RunningCast::kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = RunningCast::onStateChanged;
  e.param_changed = RunningCast::onParamChanged;
  e.process = RunningCast::onProcess;
  return e;
}();

class PortalStream final : public CaptureStream {
 public:
  PortalStream(const CastTarget& target, const StreamConfiguration& configuration,
               std::function<void(const std::exception_ptr&)> onStopped)
      : target_(target), configuration_(configuration), onStopped_(std::move(onStopped)),
        converter_(static_cast<int>(configuration.width), static_cast<int>(configuration.height)) {}

  ~PortalStream() override { stop(); }

  void addScreenOutput(std::function<void(const ScreenFrame&)> handler,
                       std::shared_ptr<const PictureConsumer> consumer) override {
    std::lock_guard lock(lock_);
    if (started_) fail(internalError, "A screen output cannot be added to a running stream.");
    screen_ = std::move(handler);
    consumer_ = std::move(consumer);  // every picture the desktop sends is used
  }

  void start() override {
    {
      std::lock_guard lock(lock_);
      if (started_) fail(internalError, "The stream has already been started.");
      if (stopping_) fail(internalError, "A stopped stream cannot be started again.");
      started_ = true;
    }
    auto cast = std::make_unique<RunningCast>(
        target_, configuration_.showsCursor, true, [this](const Picture& p) { picture(p); },
        [this](const std::string& why) { lost(why); }, Clock::now() + kStartLimit);
    cast->ensureFirstPicture(Clock::now() + kStreamLimit);
    std::lock_guard lock(lock_);
    if (stopping_) fail(internalError, "The stream was stopped while it started.");
    cast_ = std::move(cast);
  }

  bool stop() override {
    std::unique_ptr<RunningCast> cast;
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
      if (inLoss_) return true;  // from the loss handler: the destructor ends the cast
      cast = std::move(cast_);
    }
    cast.reset();
    return true;
  }

 private:
  void picture(const Picture& p) {
    ScreenFrame frame;
    frame.hostTimeNs = monotonicNowNs();
    // The picture is compared with the one before where it may have changed
    // (everywhere where the desktop says nothing, as GNOME's casts), and only
    // changed tiles are converted. An unchanged one is handed on as idle:
    // the frame track repeats its last picture, which the encoder writes as
    // a skipped frame.
    if (p.layout == SourceLayout::bgrx) {
      if (!converter_.update(p.pixels, static_cast<size_t>(p.stride), p.width, p.height, p.changed)) {
        frame.status = FrameStatus::idle;
        if (screen_) screen_(frame);
        return;
      }
    } else {
      const uint8_t* planes[1] = {p.pixels};
      const int strides[1] = {p.stride};
      converter_.convert(planes, strides, p.layout, p.width, p.height);
    }
    const Nv12Converter& converted = converter_.frame();
    frame.status = FrameStatus::complete;
    frame.width = converted.width();
    frame.height = converted.height();
    frame.luma = converted.luma();
    frame.lumaStride = converted.stride();
    frame.chroma = converted.chroma();
    frame.chromaStride = converted.stride();
    if (screen_) screen_(frame);
  }

  void lost(const std::string& why) {
    {
      std::lock_guard lock(lock_);
      if (stopping_ || reported_) return;
      reported_ = true;
      inLoss_ = true;
    }
    if (onStopped_)
      onStopped_(std::make_exception_ptr(captureError(connectionInterrupted, "The screen cast ended: " + why + ".")));
    std::lock_guard lock(lock_);
    inLoss_ = false;
  }

  const CastTarget target_;
  const StreamConfiguration configuration_;
  const std::function<void(const std::exception_ptr&)> onStopped_;
  ChangedAreaConverter converter_;  // the loop's thread only
  std::function<void(const ScreenFrame&)> screen_;   // fixed once started
  std::shared_ptr<const PictureConsumer> consumer_;  // fixed once started
  std::mutex lock_;
  std::unique_ptr<RunningCast> cast_;  // guarded by lock_
  bool started_ = false;              // guarded by lock_
  bool stopping_ = false;             // guarded by lock_
  bool reported_ = false;             // guarded by lock_
  bool inLoss_ = false;               // guarded by lock_
};

}  // namespace

bool castShows(const PortalCast& cast, const CastTarget& target) {
  const bool sameDisplay =
      target.display && cast.logicalBounds && sameArea(*cast.logicalBounds, *target.display);
  if (cast.sourceKind && *cast.sourceKind != target.kind) {
    // xdg-desktop-portal-wlr 0.7 calls every output it shares a window: a
    // "window" in exactly the place and size of the display asked for is
    // that display.
    const bool wlrootsOutput =
        target.kind == CastSourceKind::monitor && *cast.sourceKind == CastSourceKind::window && sameDisplay;
    if (!wlrootsOutput) return false;
  }
  return !target.display || !cast.logicalBounds || sameDisplay;
}

std::optional<PixelArea> castPictureArea(const std::optional<PixelArea>& crop, int pixelW, int pixelH,
                                         bool windowCast) {
  if (crop && (crop->w <= 0 || crop->h <= 0)) {
    if (windowCast) return std::nullopt;
  } else if (crop && pixelW >= 2 && pixelH >= 2) {
    const int x = std::clamp(crop->x, 0, pixelW - 2), y = std::clamp(crop->y, 0, pixelH - 2);
    return PixelArea{x, y, std::clamp(crop->w, 2, pixelW - x), std::clamp(crop->h, 2, pixelH - y)};
  }
  return PixelArea{0, 0, pixelW, pixelH};
}

PixelArea pixelAreaOf(const std::optional<Rect>& part, double pointW, int pixelW, int pixelH) {
  if (!part || !(pointW > 0)) return PixelArea{0, 0, pixelW, pixelH};
  const double scale = pixelW / pointW;
  const int x0 = std::clamp(static_cast<int>(std::floor(part->minX() * scale)), 0, pixelW);
  const int y0 = std::clamp(static_cast<int>(std::floor(part->minY() * scale)), 0, pixelH);
  const int x1 = std::clamp(static_cast<int>(std::ceil(part->maxX() * scale)), x0, pixelW);
  const int y1 = std::clamp(static_cast<int>(std::ceil(part->maxY() * scale)), y0, pixelH);
  PixelArea a{x0, y0, x1 - x0, y1 - y0};
  // One chroma sample covers 2 x 2 pixels: an odd side grows by one where
  // the picture has room, else shrinks.
  if (a.w % 2) a.w += a.x + a.w < pixelW ? 1 : -1;
  if (a.h % 2) a.h += a.y + a.h < pixelH ? 1 : -1;
  return a;
}

std::unique_ptr<CaptureStream> makePortalStream(const CastTarget& target, const StreamConfiguration& configuration,
                                                std::function<void(const std::exception_ptr&)> onStopped) {
  const auto w = configuration.width, h = configuration.height;
  if (w < 2 || h < 2 || w > 16384 || h > 16384 || w % 2 || h % 2)
    fail(internalError, "A stream of " + std::to_string(w) + " x " + std::to_string(h) + " pixels cannot be made.");
  return std::make_unique<PortalStream>(target, configuration, std::move(onStopped));
}

namespace {

/// Opens a cast of `target` and hands its first picture to `take`, on the
/// cast's thread; returns once it has, before `deadline`. Throws
/// PlatformError when the cast ends or sends nothing in time.
void awaitFirstPicture(const CastTarget& target, bool showsCursor, bool mayAsk, Clock::time_point deadline,
                       const std::function<void(const Picture&)>& take) {
  std::mutex lock;
  std::condition_variable arrived;
  bool got = false, ended = false;
  std::string lostWhy;
  {
    RunningCast cast(
        target, showsCursor, mayAsk,
        [&](const Picture& p) {
          std::lock_guard guard(lock);
          if (got) return;
          take(p);
          got = true;
          arrived.notify_all();
        },
        [&](const std::string& why) {
          std::lock_guard guard(lock);
          lostWhy = why;
          ended = true;
          arrived.notify_all();
        },
        deadline);
    cast.ensureFirstPicture(deadline);
    std::unique_lock guard(lock);
    arrived.wait_until(guard, deadline, [&] { return got || ended; });
  }
  if (got) return;
  if (ended) fail(connectionInterrupted, "The screen cast ended: " + lostWhy + ".");
  fail(failedToStart, "The screen cast sent no picture in time.");
}

}  // namespace

StillImage capturePortalStill(const CastTarget& target, const StillConfiguration& configuration,
                              std::chrono::milliseconds limit) {
  if (configuration.width < 1 || configuration.height < 1 || configuration.width > 16384 ||
      configuration.height > 16384)
    fail(internalError, "A still of " + std::to_string(configuration.width) + " x " +
                            std::to_string(configuration.height) + " pixels cannot be made.");
  CastTarget still = target;
  if (configuration.sourceRect) still.sourceRect = configuration.sourceRect;
  std::vector<uint8_t> bgrx;  // the first picture, B G R X, rows packed
  int width = 0, height = 0;
  awaitFirstPicture(still, configuration.showsCursor, configuration.mayAsk, Clock::now() + limit,
                    [&](const Picture& p) {
                      width = p.width;
                      height = p.height;
                      bgrx.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
                      for (int y = 0; y < height; ++y) {
                        const uint8_t* row = p.pixels + static_cast<size_t>(y) * static_cast<size_t>(p.stride);
                        uint8_t* out = bgrx.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
                        std::copy(row, row + static_cast<size_t>(width) * 4, out);
                        if (p.layout == SourceLayout::rgbx)
                          for (int x = 0; x < width; ++x) std::swap(out[x * 4], out[x * 4 + 2]);
                      }
                    });
  BgrxPixels pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.stride = static_cast<size_t>(width) * 4;
  pixels.data = bgrx.data();
  return scaleToRgba(pixels, static_cast<int>(configuration.width), static_cast<int>(configuration.height));
}

PixelArea firstPictureSize(const CastTarget& target, std::chrono::milliseconds limit) {
  PixelArea size;
  awaitFirstPicture(target, false, true, Clock::now() + limit, [&](const Picture& p) {
    size.w = p.width;
    size.h = p.height;
  });
  return size;
}

}  // namespace vorn::wayland

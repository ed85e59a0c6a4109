#include "x11/X11StreamCapture.hpp"
#include "MonotonicClock.hpp"

#include <time.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>

namespace vorn::x11 {
namespace {

using namespace std::chrono_literals;

// Connecting and preparing (monitors, window, shared memory) is bounded
// longer than any caller's own limit on starting a stream (at most 10 s), so
// that a silent server is reported in the caller's words while the work still
// ends.
constexpr auto kStartLimit = 12s;
// A live server answers a picture request within milliseconds even when busy;
// one that stays silent this long has hung, and the stream ends so that the
// recorder's loss handling can take over.
constexpr auto kReplyLimit = 3s;

}  // namespace

bool accepted(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  std::free(e);
  return e == nullptr;
}

StreamCapture::StreamCapture(const StreamConfiguration& config)
    : x_(kStartLimit), atoms_(x_), converter_(static_cast<int>(config.width), static_cast<int>(config.height)),
      sourceRect_(config.sourceRect) {
  xcb_connection_t* c = x_.get();
  x_.prefetchExtensions({&xcb_randr_id, &xcb_shm_id, &xcb_composite_id, &xcb_damage_id});
  if (x_.hasExtension(&xcb_damage_id)) {
    // The protocol asks for the version before any other damage request.
    auto v = x_.reply<xcb_damage_query_version_reply_t>(xcb_damage_query_version(c, 1, 1).sequence);
    hasDamage_ = v != nullptr;
    damageNotify_ = static_cast<uint8_t>(xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY);
  }
}

void StreamCapture::finishSetup() {
  x_.sync();
  x_.checkAlive();
}

StreamCapture::~StreamCapture() {
  // The server frees what this connection made (damage, pixmaps, redirection)
  // when it closes; only the shared memory needs its own goodbye.
  grabber_.reset();
}

void StreamCapture::readEvents() {
  xcb_connection_t* c = x_.get();
  while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
    Reply<xcb_generic_event_t> e(raw);
    const uint8_t type = e->response_type & 0x7f;
    if (type == 0) continue;  // an error of a request that did not wait: a window gone meanwhile
    if (hasDamage_ && type == damageNotify_) {
      const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(e.get());
      if (d->damage == damage_) {
        book_.add({d->area.x, d->area.y, d->area.width, d->area.height});
      } else {
        // A composed window changed: the picture is composed anew.
        if (std::find(reported_.begin(), reported_.end(), d->damage) == reported_.end()) reported_.push_back(d->damage);
        book_.markAll();
      }
      continue;
    }
    onEvent(type, e.get());
  }
  x_.checkAlive();
}

void StreamCapture::resetDamage() {
  xcb_connection_t* c = x_.get();
  for (auto d : reported_) xcb_damage_subtract(c, d, XCB_NONE, XCB_NONE);
  reported_.clear();
}

std::optional<ScreenFrame> StreamCapture::tick(PictureTiming* timing, const When& when) {
  x_.renewDeadline(kReplyLimit);
  readEvents();
  follow();
  ScreenFrame frame;
  frame.width = converter_.width();
  frame.height = converter_.height();
  const PixelRect part = watched();
  // The reports stay in the book (and the server's record as it is, since
  // what it would report further lies in the reported box) until a tick
  // takes the picture.
  if (timing) {
    if ((!hasDamage_ || book_.pending(part)) && timing->defer(when.now, when.nextTick, when.use)) return std::nullopt;
    timing->settled();
  }
  const auto look = hasDamage_ ? book_.look(part) : DamageBook::Look{true, false, part};
  // The server's record is reset before the picture is asked for, so that
  // whatever is drawn after the picture was taken is reported again.
  if (look.resetServer) xcb_damage_subtract(x_.get(), damage_, XCB_NONE, XCB_NONE);
  resetDamage();
  frame.hostTimeNs = monotonicNowNs();
  if (!look.changed || !takePicture(look.box)) {
    frame.status = FrameStatus::idle;
    xcb_flush(x_.get());
    return frame;
  }
  frame.status = FrameStatus::complete;
  frame.luma = converter_.luma();
  frame.lumaStride = converter_.stride();
  frame.chroma = converter_.chroma();
  frame.chromaStride = converter_.stride();
  return frame;
}

RowSpan StreamCapture::rowsToRead(const PixelRect& part, const PixelRect& changed) const {
  // Only the bands that changed are read and converted again when the
  // picture lands 1:1; the frame keeps the rest from before.
  if (!converter_.convertsRowsAlone(part.w, part.h)) return {0, part.h};
  return bandsCovering(changed.y - part.y, changed.y + changed.h - part.y, part.h, Nv12Converter::kBandRows);
}

void StreamCapture::reserveGrabber(size_t bytes) {
  if (bytes <= grabberBytes_) return;
  grabber_.reset();  // one segment at a time
  grabber_ = std::make_unique<ImageGrabber>(x_, bytes);
  grabberBytes_ = bytes;
}

}  // namespace vorn::x11

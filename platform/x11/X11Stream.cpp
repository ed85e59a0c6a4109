#include "x11/X11Stream.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/Nv12Converter.hpp"
#include "runtime/SerialQueue.hpp"
#include "vorn/core/Errors.hpp"
#include "x11/X11Capture.hpp"
#include "x11/X11StreamRules.hpp"
#include "x11/X11Windows.hpp"
#include "x11/XConnection.hpp"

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
// How long stop() lets a tick in progress finish before it cuts the
// connection under it: a tick takes a few milliseconds, a hung reply up to
// kReplyLimit.
constexpr auto kStopGrace = 500ms;
// How often a display take reads the monitor list on its own: a monitor
// deleted by hand goes unannounced; one round trip a second costs nothing,
// and the recorder's loss handling is about as quick.
constexpr uint64_t kMonitorCheckNs = 1'000'000'000;
// Without a configured interval the stream runs at a common display refresh.
constexpr int64_t kDefaultIntervalNs = 1'000'000'000 / 60;
// The label of each stream's capture thread.
constexpr const char* kThreadName = "vorn.x11.grab";

using enum CaptureErrorCode;
[[noreturn]] void fail(CaptureErrorCode code, const std::string& text) { throw captureError(code, text); }

uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

size_t bytesOf(const PixelRect& r) { return static_cast<size_t>(r.w) * static_cast<size_t>(r.h) * 4; }

/// A void request whose error is wanted now: true when the server took it.
bool accepted(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  std::free(e);
  return e == nullptr;
}

/// Everything the capture thread works with. Built, and able to fail, on the
/// thread that starts the stream; afterwards used by the capture thread only.
class Capture {
 public:
  Capture(const ContentFilter& filter, const StreamConfiguration& config);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  /// When the tick runs, when the next one is due and when the consumer
  /// uses the next picture (0: not known), for the timing to decide whether
  /// a change is left to the next tick.
  struct When {
    uint64_t now = 0, nextTick = 0, use = 0;
  };
  /// Reads what the server reported since the last tick, then takes a
  /// picture when the captured part changed: `complete` with the planes set,
  /// else `idle` without them. When `timing` leaves a change to the next
  /// tick, none (nothing to deliver). Throws PlatformError when the stream
  /// must end.
  std::optional<ScreenFrame> tick(PictureTiming* timing, const When& when);

  /// The connection's socket, cut by stop() when a tick hangs.
  int socket() const { return xcb_get_file_descriptor(x_.get()); }

 private:
  bool isWindow() const { return filter_.kind == ContentFilter::Kind::window; }
  void readEvents();
  void resetDamage();
  bool takePicture(const PixelRect& changed);
  RowSpan rowsToRead(const PixelRect& part, const PixelRect& changed) const;

  // display and area
  void placeDisplay();
  void readTree();
  void dropShown();
  bool grabScreen(const PixelRect& changed);
  bool compose();
  bool excluded(const XWindow& w) const;

  // window
  void placeWindow();
  bool grabWindow(const PixelRect& changed);
  [[noreturn]] void windowClosed() const;

  const ContentFilter filter_;
  const StreamConfiguration config_;
  XConnection x_;
  Atoms atoms_;
  Nv12Converter converter_;
  std::unique_ptr<ImageGrabber> grabber_;
  size_t grabberBytes_ = 0;

  bool hasDamage_ = false;
  uint8_t damageNotify_ = 0;
  uint8_t randrBase_ = 0;
  bool hasRandr_ = false;
  bool hasMonitors_ = false;  // RandR 1.5
  uint64_t nextMonitorCheckNs_ = 0;
  xcb_damage_damage_t damage_ = 0;  // on the root (display) or the top-level (window)
  DamageBook book_;
  std::vector<xcb_damage_damage_t> reported_;  // window damages that reported since the last tick

  // Display and area takes.
  PixelRect area_;  // root coordinates
  bool monitorsChanged_ = false;
  bool excluding_ = false;    // the filter leaves windows out
  bool treeChanged_ = false;  // windows were mapped, moved, restacked …
  bool composing_ = false;    // a left-out window lies on the area
  bool redirected_ = false;
  struct Shown {
    xcb_window_t window = 0;
    PixelRect rect;  // root coordinates
    int depth = 24;
    xcb_pixmap_t pixmap = 0;
    xcb_damage_damage_t damage = 0;
  };
  std::vector<Shown> shown_;  // bottom to top
  xcb_pixmap_t background_ = XCB_PIXMAP_NONE;
  std::vector<uint8_t> canvas_;

  // Window takes.
  xcb_window_t client_ = 0;
  xcb_window_t top_ = 0;
  PixelRect topRect_;  // root coordinates
  int topDepth_ = 24;
  Insets insets_;
  bool insetsKnown_ = false;
  bool viewable_ = false;
  xcb_pixmap_t pixmap_ = 0;
  PixelRect content_;  // in the top-level's coordinates
  bool windowChanged_ = false;
};

Capture::Capture(const ContentFilter& filter, const StreamConfiguration& config)
    : filter_(filter), config_(config), x_(kStartLimit), atoms_(x_),
      converter_(static_cast<int>(config.width), static_cast<int>(config.height)) {
  xcb_connection_t* c = x_.get();
  x_.prefetchExtensions({&xcb_randr_id, &xcb_shm_id, &xcb_composite_id, &xcb_damage_id});
  if (x_.hasExtension(&xcb_damage_id)) {
    // The protocol asks for the version before any other damage request.
    auto v = x_.reply<xcb_damage_query_version_reply_t>(xcb_damage_query_version(c, 1, 1).sequence);
    hasDamage_ = v != nullptr;
    damageNotify_ = static_cast<uint8_t>(xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY);
  }
  if (isWindow()) {
    client_ = filter.window.windowID;
    requireComposite(x_);
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (!accepted(c, xcb_change_window_attributes_checked(c, client_, XCB_CW_EVENT_MASK, &mask)))
      fail(noCaptureSource, "The window " + std::to_string(client_) + " is gone.");
    placeWindow();
    if (!viewable_)
      fail(noCaptureSource, "The window " + std::to_string(client_) + " is not shown, so it has no picture.");
  } else {
    hasRandr_ = x_.hasExtension(&xcb_randr_id);
    if (hasRandr_) {
      // The protocol wants the version asked before anything else.
      auto v = x_.reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(c, 1, 5).sequence);
      hasMonitors_ = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
    }
    placeDisplay();
    if (hasRandr_) {
      randrBase_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
      xcb_randr_select_input(c, x_.root(),
                             XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                 XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
    }
    if (hasDamage_) {
      damage_ = xcb_generate_id(c);
      xcb_damage_create(c, damage_, x_.root(), XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    }
    excluding_ = !filter.excludedWindowIDs.empty() || !filter.excludedProcessIDs.empty();
    if (excluding_) {
      // Windows that come, go, move or restack may bring a left-out window
      // onto the area or take it away.
      const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c, x_.root(), XCB_CW_EVENT_MASK, &mask);
      readTree();
    }
  }
  x_.sync();
  x_.checkAlive();
}

Capture::~Capture() {
  // The server frees what this connection made (damage, pixmaps, redirection)
  // when it closes; only the shared memory needs its own goodbye.
  grabber_.reset();
}

// ---- events ----

void Capture::readEvents() {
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
    if (hasRandr_ && (type == randrBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrBase_ + XCB_RANDR_NOTIFY)) {
      monitorsChanged_ = true;
      continue;
    }
    switch (type) {
      case XCB_DESTROY_NOTIFY: {
        const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(e.get());
        if (isWindow() && d->window == client_) windowClosed();
        windowChanged_ = windowChanged_ || isWindow();
        treeChanged_ = treeChanged_ || excluding_;
        break;
      }
      case XCB_UNMAP_NOTIFY:
      case XCB_MAP_NOTIFY:
      case XCB_CONFIGURE_NOTIFY:
      case XCB_REPARENT_NOTIFY:
      case XCB_CIRCULATE_NOTIFY:
        windowChanged_ = windowChanged_ || isWindow();
        treeChanged_ = treeChanged_ || excluding_;
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e.get());
        if (p->atom != XCB_ATOM_NONE &&
            (p->atom == atoms_[Atoms::xrootpmapId] || p->atom == atoms_[Atoms::esetrootPmapId]))
          treeChanged_ = treeChanged_ || excluding_;
        break;
      }
      default:
        break;
    }
  }
  x_.checkAlive();
}

void Capture::resetDamage() {
  xcb_connection_t* c = x_.get();
  for (auto d : reported_) xcb_damage_subtract(c, d, XCB_NONE, XCB_NONE);
  reported_.clear();
}

std::optional<ScreenFrame> Capture::tick(PictureTiming* timing, const When& when) {
  x_.renewDeadline(kReplyLimit);
  readEvents();
  if (isWindow()) {
    if (windowChanged_) placeWindow();
  } else {
    // RandR tells when an output goes, but not when a monitor made by hand
    // (xrandr --setmonitor) is deleted: the list is read again now and then.
    const uint64_t now = monotonicNs();
    if (now >= nextMonitorCheckNs_) {
      monitorsChanged_ = true;
      nextMonitorCheckNs_ = now + kMonitorCheckNs;
    }
    if (monitorsChanged_) placeDisplay();
    if (treeChanged_) readTree();
  }
  ScreenFrame frame;
  frame.width = converter_.width();
  frame.height = converter_.height();
  const PixelRect watched = isWindow() ? content_ : area_;
  // The reports stay in the book (and the server's record as it is, since
  // what it would report further lies in the reported box) until a tick
  // takes the picture.
  if (timing) {
    if ((!hasDamage_ || book_.pending(watched)) && timing->defer(when.now, when.nextTick, when.use))
      return std::nullopt;
    timing->settled();
  }
  const auto look = hasDamage_ ? book_.look(watched) : DamageBook::Look{true, false, watched};
  // The server's record is reset before the picture is asked for, so that
  // whatever is drawn after the picture was taken is reported again.
  if (look.resetServer) xcb_damage_subtract(x_.get(), damage_, XCB_NONE, XCB_NONE);
  resetDamage();
  frame.hostTimeNs = monotonicNs();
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

bool Capture::takePicture(const PixelRect& changed) {
  if (isWindow()) return grabWindow(changed);
  return composing_ ? compose() : grabScreen(changed);
}

RowSpan Capture::rowsToRead(const PixelRect& part, const PixelRect& changed) const {
  // Only the bands that changed are read and converted again when the
  // picture lands 1:1; the frame keeps the rest from before.
  if (!converter_.convertsRowsAlone(part.w, part.h)) return {0, part.h};
  return bandsCovering(changed.y - part.y, changed.y + changed.h - part.y, part.h, Nv12Converter::kBandRows);
}

// ---- display and area ----

void Capture::placeDisplay() {
  monitorsChanged_ = false;
  xcb_connection_t* c = x_.get();
  auto geometry = xcb_get_geometry(c, x_.root());
  std::optional<PixelRect> bounds;
  if (hasMonitors_) {
    auto r = x_.need<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(c, x_.root(), 1).sequence,
                                                     "list its monitors");
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it))
      if (monitorID(it.data) == filter_.display.displayID)
        bounds = PixelRect{it.data->x, it.data->y, it.data->width, it.data->height};
  }
  auto g = x_.need<xcb_get_geometry_reply_t>(geometry.sequence, "tell the screen's size");
  const PixelRect screen{0, 0, g->width, g->height};
  // Without RandR monitors the whole screen is the one display, known by its
  // root window.
  if (!hasMonitors_ && filter_.display.displayID == x_.root()) bounds = screen;
  if (!bounds)
    fail(noCaptureSource, "The display " + std::to_string(filter_.display.displayID) + " was disconnected.");
  const PixelRect area = intersect(applySourceRect(*bounds, config_.sourceRect), screen);
  if (area.empty())
    fail(noCaptureSource,
         "The captured part of display " + std::to_string(filter_.display.displayID) + " is not on the screen.");
  if (area == area_ && grabber_) return;
  area_ = area;
  if (bytesOf(area_) > grabberBytes_) {
    grabber_.reset();  // one segment at a time
    grabber_ = std::make_unique<ImageGrabber>(x_, bytesOf(area_));
    grabberBytes_ = bytesOf(area_);
  }
  book_.markAll();
  treeChanged_ = excluding_;
}

bool Capture::excluded(const XWindow& w) const {
  const auto& ids = filter_.excludedWindowIDs;
  const auto& pids = filter_.excludedProcessIDs;
  return std::find(ids.begin(), ids.end(), w.client) != ids.end() ||
         (w.pid != 0 && std::find(pids.begin(), pids.end(), w.pid) != pids.end());
}

void Capture::dropShown() {
  xcb_connection_t* c = x_.get();
  for (const auto& s : shown_) {
    xcb_free_pixmap(c, s.pixmap);
    if (s.damage) xcb_damage_destroy(c, s.damage);
  }
  shown_.clear();
  reported_.clear();
}

void Capture::readTree() {
  treeChanged_ = false;
  book_.markAll();
  dropShown();
  xcb_connection_t* c = x_.get();
  const auto tree = readWindowTree(x_, atoms_);
  bool leaveOut = false;
  for (const auto& w : tree) {
    const PixelRect rect = covering(w.topLevelRect);
    if (!w.viewable || intersect(rect, area_).empty()) continue;
    if (excluded(w)) {
      leaveOut = true;
      continue;
    }
    shown_.push_back({w.topLevel, rect, w.depth, 0, 0});
  }
  composing_ = leaveOut;
  if (!composing_) {
    shown_.clear();
    return;
  }
  // Every window keeps its picture off screen from now on (the server still
  // shows them as before), so that what lies under a left-out window can be
  // read.
  if (!redirected_) {
    requireComposite(x_);
    xcb_composite_redirect_subwindows(c, x_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    redirected_ = true;
  }
  std::vector<xcb_void_cookie_t> named;
  for (auto& s : shown_) {
    s.pixmap = xcb_generate_id(c);
    named.push_back(xcb_composite_name_window_pixmap_checked(c, s.window, s.pixmap));
    if (hasDamage_) {
      s.damage = xcb_generate_id(c);
      xcb_damage_create(c, s.damage, s.window, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    }
  }
  x_.sync();
  std::vector<Shown> kept;
  for (size_t i = 0; i < shown_.size(); ++i) {
    if (accepted(c, named[i])) {
      kept.push_back(shown_[i]);
      continue;
    }
    // Unmapped meanwhile, or an input-only window: nothing to show.
    if (shown_[i].damage) xcb_damage_destroy(c, shown_[i].damage);
  }
  shown_ = std::move(kept);
  background_ = rootBackground(x_, atoms_);
  canvas_.resize(bytesOf(area_));
}

bool Capture::grabScreen(const PixelRect& changed) {
  const RowSpan rows = rowsToRead(area_, changed);
  Pixels px = grabber_->grab(x_.root(), x_.screen()->root_depth, area_.x, area_.y + rows.top, area_.w, rows.rows);
  if (!px.data) x_.failRequest("read the screen's picture");
  converter_.convertRows(px.data, px.stride, area_.w, area_.h, rows.top, rows.rows);
  return true;
}

bool Capture::compose() {
  // What the screen would show without the left-out windows: the desktop
  // background, then every other window from the bottom up.
  const size_t stride = static_cast<size_t>(area_.w) * 4;
  bool painted = false;
  if (background_ != XCB_PIXMAP_NONE) {
    Pixels px = grabber_->grab(background_, x_.screen()->root_depth, area_.x, area_.y, area_.w, area_.h);
    if (px.data) {
      blendOnto(canvas_.data(), stride, px, 0, 0);
      painted = true;
    }
  }
  if (!painted) std::memset(canvas_.data(), 0, canvas_.size());  // black; the fourth byte is not read
  for (const auto& s : shown_) {
    const PixelRect part = intersect(s.rect, area_);
    Pixels px = grabber_->grab(s.pixmap, s.depth, part.x - s.rect.x, part.y - s.rect.y, part.w, part.h);
    if (!px.data) {
      treeChanged_ = true;  // the window went while we looked
      continue;
    }
    blendOnto(canvas_.data(), stride, px, part.x - area_.x, part.y - area_.y);
  }
  converter_.convert(canvas_.data(), stride, area_.w, area_.h);
  return true;
}

// ---- window ----

void Capture::windowClosed() const {
  fail(noCaptureSource, "The window " + std::to_string(client_) + " was closed.");
}

void Capture::placeWindow() {
  windowChanged_ = false;
  xcb_connection_t* c = x_.get();
  // The top-level is the child of the root that holds the client (the window
  // manager's frame, or the client itself).
  xcb_window_t top = client_;
  for (int level = 0; level < 8; ++level) {
    auto r = x_.reply<xcb_query_tree_reply_t>(xcb_query_tree(c, top).sequence);
    if (!r) {
      if (top == client_) windowClosed();
      windowChanged_ = true;  // the frame went while we looked: look again next time
      return;
    }
    if (r->parent == x_.root() || r->parent == XCB_WINDOW_NONE) break;
    top = r->parent;
  }
  auto attrsCookie = xcb_get_window_attributes(c, top);
  auto geoCookie = xcb_get_geometry(c, top);
  auto a = x_.reply<xcb_get_window_attributes_reply_t>(attrsCookie.sequence);
  auto g = x_.reply<xcb_get_geometry_reply_t>(geoCookie.sequence);
  if (!a || !g) {
    windowChanged_ = true;
    return;
  }
  bool rename = false;
  if (top != top_) {
    if (damage_) xcb_damage_destroy(c, damage_);
    damage_ = 0;
    if (top != client_) {
      const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(c, top, XCB_CW_EVENT_MASK, &mask);
    }
    // The window's picture is kept off screen while this connection lives,
    // so it can be read whole even where other windows cover it.
    xcb_composite_redirect_window(c, top, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    if (hasDamage_) {
      damage_ = xcb_generate_id(c);
      xcb_damage_create(c, damage_, top, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    }
    top_ = top;
    rename = true;
  }
  const PixelRect rect{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
  if (!insetsKnown_) {
    insets_ = insetsOf(covering(filter_.window.frame), rect);
    insetsKnown_ = true;
  }
  const bool viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
  // A window gets a new picture when it is mapped again or changes size;
  // the one named before keeps showing the old contents.
  rename = rename || (viewable && !viewable_) || rect.w != topRect_.w || rect.h != topRect_.h || !pixmap_;
  topRect_ = rect;
  topDepth_ = g->depth;
  viewable_ = viewable;
  content_ = applySourceRect(contentOf(rect.w, rect.h, insets_), config_.sourceRect);
  if (!rename || !viewable) return;
  if (pixmap_) xcb_free_pixmap(c, pixmap_);
  pixmap_ = xcb_generate_id(c);
  auto named = xcb_composite_name_window_pixmap_checked(c, top_, pixmap_);
  x_.sync();
  if (!accepted(c, named)) {
    // Not viewable after all (unmapped meanwhile): wait for it to come back.
    pixmap_ = 0;
    viewable_ = false;
    return;
  }
  if (bytesOf(content_) > grabberBytes_) {
    grabber_.reset();
    grabber_ = std::make_unique<ImageGrabber>(x_, bytesOf(content_));
    grabberBytes_ = bytesOf(content_);
  }
  book_.markAll();
}

bool Capture::grabWindow(const PixelRect& changed) {
  if (!viewable_ || !pixmap_ || content_.empty()) return false;
  const RowSpan rows = rowsToRead(content_, changed);
  Pixels px = grabber_->grab(pixmap_, topDepth_, content_.x, content_.y + rows.top, content_.w, rows.rows);
  if (!px.data) {
    // The picture went with a change the events have not told yet; what
    // changed meanwhile is taken whole with the next picture.
    windowChanged_ = true;
    book_.markAll();
    return false;
  }
  // A 32-bit-deep window is premultiplied: its colours are already laid over
  // black, the frame's background.
  converter_.convertRows(px.data, px.stride, content_.w, content_.h, rows.top, rows.rows);
  return true;
}

// ---- the stream ----

class X11Stream final : public CaptureStream {
 public:
  X11Stream(const ContentFilter& filter, const StreamConfiguration& config,
            std::function<void(const std::exception_ptr&)> onStopped)
      : filter_(filter), config_(config), onStopped_(std::move(onStopped)),
        intervalNs_(config.minimumFrameIntervalNs > 0 ? config.minimumFrameIntervalNs : kDefaultIntervalNs) {}

  ~X11Stream() override { stop(); }

  void addScreenOutput(std::function<void(const ScreenFrame&)> handler,
                       std::shared_ptr<const PictureConsumer> consumer) override {
    std::lock_guard lock(lock_);
    if (started_) fail(internalError, "A screen output cannot be added to a running stream.");
    screen_ = std::move(handler);
    consumer_ = std::move(consumer);
  }

  void start() override {
    {
      std::lock_guard lock(lock_);
      if (started_ || starting_) fail(internalError, "The stream has already been started.");
      if (stopping_) fail(internalError, "A stopped stream cannot be started again.");
      starting_ = true;
    }
    // Connecting may take a while; stop() must not wait for it meanwhile.
    std::unique_ptr<Capture> capture;
    try {
      capture = std::make_unique<Capture>(filter_, config_);
    } catch (...) {
      std::lock_guard lock(lock_);
      starting_ = false;
      throw;
    }
    std::lock_guard lock(lock_);
    starting_ = false;
    if (stopping_) fail(internalError, "The stream was stopped while it started.");
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) fail(internalError, std::string("The capture thread cannot be made: ") + strerror(errno));
    capture_ = std::move(capture);
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }

  bool stop() override {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
    }
    if (!thread_.joinable()) return true;
    if (std::this_thread::get_id() == thread_.get_id()) return true;  // from a handler: the loop ends after it
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    {
      std::unique_lock lock(lock_);
      if (!endedCv_.wait_for(lock, kStopGrace, [&] { return ended_; }))
        ::shutdown(capture_->socket(), SHUT_RDWR);  // a reply wait ends at once
    }
    thread_.join();
    ::close(wake_);
    wake_ = -1;
    return true;
  }

 private:
  /// Sleeps until `deadline` (CLOCK_MONOTONIC ns); false when stop() woke it.
  bool sleepUntil(uint64_t deadline) {
    for (;;) {
      const uint64_t now = monotonicNs();
      const uint64_t left = deadline > now ? deadline - now : 0;
      timespec ts{static_cast<time_t>(left / 1'000'000'000u), static_cast<long>(left % 1'000'000'000u)};
      pollfd p{wake_, POLLIN, 0};
      const int n = ::ppoll(&p, 1, &ts, nullptr);
      if (n > 0) return false;
      if (n == 0) return true;
      if (errno != EINTR) return true;
    }
  }

  void run() {
    nameThisThread(kThreadName);
    try {
      const auto interval = static_cast<uint64_t>(intervalNs_);
      uint64_t next = monotonicNs();  // the first picture at once
      for (;;) {
        if (!sleepUntil(next) || stopRequested()) break;
        const uint64_t start = monotonicNs();
        const std::optional<ScreenFrame> frame =
            screen_ ? capture_->tick(consumer_ ? &timing_ : nullptr, {start, next + interval, nextUse()})
                    : ScreenFrame{FrameStatus::idle};
        if (stopRequested()) break;
        if (screen_ && frame) screen_(*frame);
        if (frame && frame->status == FrameStatus::complete) timing_.noteWork(monotonicNs() - start);
        // Ticks keep their grid; one that ran late is not made up for.
        const uint64_t now = monotonicNs();
        next += interval;
        if (next <= now) next += (now - next) / interval * interval + interval;
      }
    } catch (...) {
      report(std::current_exception());
    }
    std::lock_guard lock(lock_);
    ended_ = true;
    endedCv_.notify_all();
  }

  bool stopRequested() {
    std::lock_guard lock(lock_);
    return stopping_;
  }

  /// When the consumer takes its next picture (0: not known).
  uint64_t nextUse() const { return consumer_ ? consumer_->nextPictureUseNs() : 0; }

  void report(const std::exception_ptr& error) {
    {
      std::lock_guard lock(lock_);
      if (stopping_ || reported_) return;
      reported_ = true;
    }
    if (onStopped_) onStopped_(error);
  }

  const ContentFilter filter_;
  const StreamConfiguration config_;
  const std::function<void(const std::exception_ptr&)> onStopped_;
  const int64_t intervalNs_;
  PictureTiming timing_{static_cast<uint64_t>(intervalNs_)};  // capture thread only
  std::function<void(const ScreenFrame&)> screen_;  // fixed once started
  std::shared_ptr<const PictureConsumer> consumer_;  // fixed once started
  std::unique_ptr<Capture> capture_;
  std::thread thread_;
  int wake_ = -1;

  std::mutex lock_;
  std::condition_variable endedCv_;
  bool starting_ = false;  // guarded by lock_
  bool started_ = false;   // guarded by lock_
  bool stopping_ = false;  // guarded by lock_
  bool reported_ = false;  // guarded by lock_
  bool ended_ = false;     // guarded by lock_
};

}  // namespace

std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                          std::function<void(const std::exception_ptr&)> onStopped) {
  const auto w = configuration.width, h = configuration.height;
  if (w < 2 || h < 2 || w > 16384 || h > 16384 || w % 2 || h % 2)
    fail(internalError,
         "A stream of " + std::to_string(w) + " x " + std::to_string(h) + " pixels cannot be made.");
  return std::make_unique<X11Stream>(filter, configuration, std::move(onStopped));
}

}  // namespace vorn::x11

#include "x11/X11Capture.hpp"

#include "Prefault.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <libyuv.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "vorn/core/Errors.hpp"
#include "x11/X11Geometry.hpp"

namespace vorn::x11 {
namespace {

using enum CaptureErrorCode;
[[noreturn]] void fail(CaptureErrorCode code, const std::string& text) { throw captureError(code, text); }

using IntRect = PixelRect;

/// Checks that the server stores pixels of this depth the way we read them.
void requireLayout(XConnection& x, int depth) {
  const xcb_setup_t* setup = xcb_get_setup(x.get());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    fail(internalError, "The X server's picture byte order is not supported.");
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth && it.data->bits_per_pixel == 32) return;
  fail(internalError, "Pictures of depth " + std::to_string(depth) + " are not supported.");
}

/// A window's pixmap, named for the time of one grab.
class WindowPixmap {
 public:
  WindowPixmap(XConnection& x, xcb_window_t window) : x_(x), pixmap_(xcb_generate_id(x.get())) {
    cookie_ = xcb_composite_name_window_pixmap_checked(x.get(), window, pixmap_);
  }
  ~WindowPixmap() { xcb_free_pixmap(x_.get(), pixmap_); }
  WindowPixmap(const WindowPixmap&) = delete;
  WindowPixmap& operator=(const WindowPixmap&) = delete;
  /// After a sync: whether the server named it (the window was viewable).
  bool ok() {
    xcb_generic_error_t* e = xcb_request_check(x_.get(), cookie_);
    bool good = e == nullptr;
    std::free(e);
    return good;
  }
  xcb_pixmap_t id() const { return pixmap_; }

 private:
  XConnection& x_;
  xcb_pixmap_t pixmap_;
  xcb_void_cookie_t cookie_{};
};

// How long a still waits for windows to repaint what was covered when they
// were first redirected: an application answers an expose within a few
// milliseconds; one that has not by then shows what the screen showed.
constexpr auto kRepaintWait = std::chrono::milliseconds(500);

}  // namespace

void requireComposite(XConnection& x) {
  if (!x.hasExtension(&xcb_composite_id))
    fail(internalError, "The X server has no Composite extension, which window pictures need.");
  auto v = x.reply<xcb_composite_query_version_reply_t>(xcb_composite_query_version(x.get(), 0, 4).sequence);
  if (!v || (v->major_version == 0 && v->minor_version < 2))
    fail(internalError, "The X server's Composite extension is too old for window pictures.");
}

namespace {

bool compositorRuns(XConnection& x, const Atoms& atoms) {
  if (atoms[Atoms::netWmCmS] == XCB_ATOM_NONE) return false;
  auto r = x.reply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(x.get(), atoms[Atoms::netWmCmS]).sequence);
  return r && r->owner != XCB_WINDOW_NONE;
}

/// Keeps every top-level window's contents in an off-screen pixmap while
/// this connection lives (the server still draws them on screen as before),
/// so that `targets` can be read whole even where other windows cover them.
///
/// With a compositing manager running, windows are kept off screen already
/// and their pixmaps are current. Without one, a newly redirected window's
/// pixmap starts as a copy of the screen, and the parts that other windows
/// covered are only right once the application has repainted them; so wait
/// (bounded) until the damage reported on each target covers its covered
/// parts.
void redirectAndSettle(XConnection& x, const Atoms& atoms, const std::vector<xcb_window_t>& targets) {
  requireComposite(x);
  xcb_connection_t* c = x.get();
  const bool settle = !targets.empty() && !compositorRuns(x, atoms) && x.hasExtension(&xcb_damage_id);
  struct Target {
    xcb_window_t window;
    std::vector<IntRect> covered;  // in the window's own coordinates
    std::vector<IntRect> repainted;
    xcb_damage_damage_t damage = 0;
  };
  std::vector<Target> waiting;
  if (settle) {
    auto tree = x.need<xcb_query_tree_reply_t>(xcb_query_tree(c, x.root()).sequence, "list its windows");
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> ac(static_cast<size_t>(n));
    std::vector<xcb_get_geometry_cookie_t> gc(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      ac[static_cast<size_t>(i)] = xcb_get_window_attributes(c, kids[i]);
      gc[static_cast<size_t>(i)] = xcb_get_geometry(c, kids[i]);
    }
    std::vector<IntRect> shown(static_cast<size_t>(n));  // empty when not viewable
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      auto a = x.reply<xcb_get_window_attributes_reply_t>(ac[i].sequence);
      auto g = x.reply<xcb_get_geometry_reply_t>(gc[i].sequence);
      if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
        shown[i] = {g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
    }
    for (xcb_window_t t : targets) {
      auto at = std::find(kids, kids + n, t);
      if (at == kids + n) continue;
      auto i = static_cast<size_t>(at - kids);
      Target target{t, {}, {}, 0};
      for (size_t above = i + 1; above < static_cast<size_t>(n); ++above) {
        IntRect part = intersect(shown[above], shown[i]);
        if (!part.empty()) target.covered.push_back({part.x - shown[i].x, part.y - shown[i].y, part.w, part.h});
      }
      if (!target.covered.empty()) waiting.push_back(std::move(target));
    }
  }
  if (!waiting.empty()) {
    auto v = x.reply<xcb_damage_query_version_reply_t>(xcb_damage_query_version(c, 1, 1).sequence);
    if (!v) waiting.clear();
    for (auto& t : waiting) {
      t.damage = xcb_generate_id(c);
      xcb_damage_create(c, t.damage, t.window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    }
  }
  xcb_composite_redirect_subwindows(c, x.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  if (waiting.empty()) return;
  const uint8_t damageNotify = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
  const auto until = Clock::now() + kRepaintWait;
  auto settled = [&] {
    return std::all_of(waiting.begin(), waiting.end(),
                       [](const Target& t) { return regionCovers(t.repainted, t.covered); });
  };
  while (!settled()) {
    auto e = x.waitForEvent(until);
    if (!e) break;
    if ((e->response_type & 0x7f) != damageNotify) continue;
    const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(e.get());
    for (auto& t : waiting)
      if (t.damage == d->damage) t.repainted.push_back({d->area.x, d->area.y, d->area.width, d->area.height});
  }
  for (auto& t : waiting) xcb_damage_destroy(c, t.damage);
}

}  // namespace

void blendOnto(uint8_t* canvas, size_t canvasStride, const Pixels& src, int dx, int dy) {
  for (int row = 0; row < src.height; ++row) {
    const uint8_t* s = src.data + static_cast<size_t>(row) * src.stride;
    uint8_t* d = canvas + static_cast<size_t>(dy + row) * canvasStride + static_cast<size_t>(dx) * 4;
    if (!src.premultipliedAlpha) {
      std::memcpy(d, s, static_cast<size_t>(src.width) * 4);
      for (int i = 0; i < src.width; ++i) d[i * 4 + 3] = 255;
      continue;
    }
    for (int i = 0; i < src.width; ++i, s += 4, d += 4) {
      const unsigned a = s[3], inv = 255 - a;
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min(255u, s[k] + (d[k] * inv + 127) / 255));
      d[3] = 255;
    }
  }
}

namespace {

/// An opaque black picture in the server's byte order that windows are
/// drawn onto, bottom to top.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), data_(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0) {
    for (size_t i = 3; i < data_.size(); i += 4) data_[i] = 255;
  }
  /// Copies opaque pixels; blends premultiplied ones over what is there.
  void draw(const Pixels& src, int dx, int dy) { blendOnto(data_.data(), static_cast<size_t>(w_) * 4, src, dx, dy); }
  Pixels pixels() const { return Pixels{w_, h_, static_cast<size_t>(w_) * 4, false, data_.data()}; }

 private:
  int w_, h_;
  std::vector<uint8_t> data_;
};

}  // namespace

// ---- ImageGrabber ----

ImageGrabber::ImageGrabber(XConnection& x, size_t maxBytes) : x_(x) {
  if (!x.hasExtension(&xcb_shm_id) || maxBytes == 0) return;
  int id = ::shmget(IPC_PRIVATE, maxBytes, IPC_CREAT | 0600);
  if (id < 0) return;
  void* addr = ::shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return;
  }
  uint32_t seg = xcb_generate_id(x.get());
  auto cookie = xcb_shm_attach_checked(x.get(), seg, static_cast<uint32_t>(id), 0);
  try {
    x.sync();
  } catch (...) {
    ::shmdt(addr);
    ::shmctl(id, IPC_RMID, nullptr);
    throw;
  }
  xcb_generic_error_t* e = xcb_request_check(x.get(), cookie);
  // Marked for removal now: the segment lives while the server and we are
  // attached, and no process that dies leaves it behind.
  ::shmctl(id, IPC_RMID, nullptr);
  if (e) {  // a server on another machine cannot see our memory
    std::free(e);
    ::shmdt(addr);
    return;
  }
  seg_ = seg;
  shm_ = static_cast<uint8_t*>(addr);
  size_ = maxBytes;
  // The first picture of a take waits on it otherwise: the pages would come
  // one fault at a time as the server fills them and the converter reads.
  prefault(shm_, size_);
}

ImageGrabber::~ImageGrabber() {
  if (shm_) {
    xcb_shm_detach(x_.get(), seg_);
    xcb_flush(x_.get());
    ::shmdt(shm_);
  }
  std::free(plainReply_);
}

Pixels ImageGrabber::grab(xcb_drawable_t drawable, int depth, int x, int y, int w, int h) {
  Pixels p;
  if (w <= 0 || h <= 0) return p;
  requireLayout(x_, depth);
  size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  auto sx = static_cast<int16_t>(x), sy = static_cast<int16_t>(y);
  auto sw = static_cast<uint16_t>(w), sh = static_cast<uint16_t>(h);
  if (shm_ && need <= size_) {
    auto cookie = xcb_shm_get_image(x_.get(), drawable, sx, sy, sw, sh, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0);
    auto r = x_.reply<xcb_shm_get_image_reply_t>(cookie.sequence);
    if (!r || r->size < need) return p;
    p.data = shm_;
  } else {
    auto cookie = xcb_get_image(x_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, sx, sy, sw, sh, ~0u);
    auto r = x_.reply<xcb_get_image_reply_t>(cookie.sequence);
    if (!r || static_cast<size_t>(xcb_get_image_data_length(r.get())) < need) return p;
    std::free(plainReply_);
    p.data = xcb_get_image_data(r.get());
    plainReply_ = r.release();
  }
  p.width = w;
  p.height = h;
  p.stride = static_cast<size_t>(w) * 4;
  p.premultipliedAlpha = depth == 32;
  return p;
}

// ---- stills ----

namespace {

struct TopLevel {
  xcb_window_t window = 0;
  IntRect rect;  // root coordinates, border included
  int depth = 24;
};

/// The child of the root that holds `client` now, with its place and depth.
TopLevel findTopLevel(XConnection& x, xcb_window_t client) {
  TopLevel t;
  t.window = client;
  for (int level = 0; level < 8; ++level) {
    auto r = x.reply<xcb_query_tree_reply_t>(xcb_query_tree(x.get(), t.window).sequence);
    if (!r) fail(noCaptureSource, "The window " + std::to_string(client) + " is gone.");
    if (r->parent == x.root() || r->parent == XCB_WINDOW_NONE) break;
    t.window = r->parent;
  }
  auto attrs = xcb_get_window_attributes(x.get(), t.window);
  auto geo = xcb_get_geometry(x.get(), t.window);
  auto a = x.reply<xcb_get_window_attributes_reply_t>(attrs.sequence);
  auto g = x.reply<xcb_get_geometry_reply_t>(geo.sequence);
  if (!a || !g) fail(noCaptureSource, "The window " + std::to_string(client) + " is gone.");
  if (a->map_state != XCB_MAP_STATE_VIEWABLE)
    fail(noCaptureSource, "The window " + std::to_string(client) + " is not shown, so it has no picture.");
  t.rect = {g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
  t.depth = g->depth;
  return t;
}

StillImage captureWindow(XConnection& x, const Atoms& atoms, const ContentFilter& filter, const StillConfiguration& config) {
  TopLevel top = findTopLevel(x, filter.window.windowID);
  redirectAndSettle(x, atoms, {top.window});
  // The listed frame leaves out client-side shadows; when the window has
  // moved or changed size since it was listed, the whole top-level serves.
  IntRect frame = covering(filter.window.frame);
  IntRect content = intersect(frame, top.rect);
  if (content.empty() || frame.w != content.w || frame.h != content.h) content = top.rect;
  IntRect area = applySourceRect(content, config.sourceRect);
  if (area.empty()) fail(noCaptureSource, "The captured part of the window is empty.");
  WindowPixmap pixmap(x, top.window);
  x.sync();
  if (!pixmap.ok())
    fail(noCaptureSource, "The window " + std::to_string(filter.window.windowID) + " has no picture now.");
  ImageGrabber grabber(x, static_cast<size_t>(area.w) * static_cast<size_t>(area.h) * 4);
  Pixels px = grabber.grab(pixmap.id(), top.depth, area.x - top.rect.x, area.y - top.rect.y, area.w, area.h);
  if (!px.data) x.failRequest("read the window's picture");
  return scaleToRgba(px, static_cast<int>(config.width), static_cast<int>(config.height));
}

}  // namespace

std::vector<xcb_pixmap_t> rootBackgrounds(XConnection& x, const Atoms& atoms) {
  std::vector<xcb_pixmap_t> found;
  for (auto id : {Atoms::xrootpmapId, Atoms::esetrootPmapId}) {
    if (atoms[id] == XCB_ATOM_NONE) continue;
    auto r = x.reply<xcb_get_property_reply_t>(requestProperty(x.get(), x.root(), atoms[id], XCB_ATOM_PIXMAP, 1).sequence);
    auto v = cardinals(r.get());
    if (!v.empty() && v[0] != 0) found.push_back(v[0]);
  }
  return found;
}

xcb_pixmap_t rootBackground(XConnection& x, const Atoms& atoms) {
  const auto found = rootBackgrounds(x, atoms);
  return found.empty() ? static_cast<xcb_pixmap_t>(XCB_PIXMAP_NONE) : found.front();
}

namespace {

StillImage captureDisplay(XConnection& x, const Atoms& atoms, const ContentFilter& filter,
                          const StillConfiguration& config) {
  IntRect screen{0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels};
  IntRect area = intersect(applySourceRect(covering(filter.display.frame), config.sourceRect), screen);
  if (area.empty()) fail(noCaptureSource, "The display " + std::to_string(filter.display.displayID) + " is not on the screen.");
  const size_t bytes = static_cast<size_t>(area.w) * static_cast<size_t>(area.h) * 4;
  const int width = static_cast<int>(config.width), height = static_cast<int>(config.height);

  // The shown top-levels over the area, bottom to top, and whether any of
  // them is to be left out.
  std::vector<XWindow> kept;
  bool leaveOut = false;
  if (!filter.excludedWindowIDs.empty() || !filter.excludedProcessIDs.empty()) {
    requireComposite(x);
    for (auto& w : readWindowTree(x, atoms)) {
      if (!w.viewable || intersect(covering(w.topLevelRect), area).empty()) continue;
      auto& ids = filter.excludedWindowIDs;
      auto& pids = filter.excludedProcessIDs;
      bool excluded = std::find(ids.begin(), ids.end(), w.client) != ids.end() ||
                      (w.pid != 0 && std::find(pids.begin(), pids.end(), w.pid) != pids.end());
      if (excluded) leaveOut = true;
      else kept.push_back(std::move(w));
    }
  }
  ImageGrabber grabber(x, bytes);
  if (!leaveOut) {
    // Nothing to leave out: the screen as the server shows it.
    Pixels px = grabber.grab(x.root(), x.screen()->root_depth, area.x, area.y, area.w, area.h);
    if (!px.data) x.failRequest("read the screen's picture");
    return scaleToRgba(px, width, height);
  }
  // Compose what the screen would show without the left-out windows: the
  // desktop background, then every other window from the bottom up.
  std::vector<xcb_window_t> shown;
  for (const auto& w : kept) shown.push_back(w.topLevel);
  redirectAndSettle(x, atoms, shown);
  Canvas canvas(area.w, area.h);
  if (xcb_pixmap_t bg = rootBackground(x, atoms)) {
    Pixels px = grabber.grab(bg, x.screen()->root_depth, area.x, area.y, area.w, area.h);
    if (px.data) canvas.draw(px, 0, 0);
  }
  for (const auto& w : kept) {
    IntRect top = covering(w.topLevelRect);
    IntRect part = intersect(top, area);
    WindowPixmap pixmap(x, w.topLevel);
    x.sync();
    if (!pixmap.ok()) continue;  // unmapped meanwhile, or an input-only window
    Pixels px = grabber.grab(pixmap.id(), w.depth, part.x - top.x, part.y - top.y, part.w, part.h);
    if (px.data) canvas.draw(px, part.x - area.x, part.y - area.y);
  }
  return scaleToRgba(canvas.pixels(), width, height);
}

}  // namespace

StillImage captureStill(XConnection& x, const Atoms& atoms, const ContentFilter& filter,
                        const StillConfiguration& config) {
  if (config.width < 1 || config.height < 1 || config.width > 16384 || config.height > 16384)
    fail(internalError, "A still of " + std::to_string(config.width) + " x " + std::to_string(config.height) +
                            " pixels cannot be made.");
  if (filter.kind == ContentFilter::Kind::window) return captureWindow(x, atoms, filter, config);
  return captureDisplay(x, atoms, filter, config);
}

}  // namespace vorn::x11

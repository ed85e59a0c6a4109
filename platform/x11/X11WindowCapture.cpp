#include "x11/X11WindowCapture.hpp"

#include <xcb/composite.h>

#include <string>

#include "vorn/core/Errors.hpp"

namespace vorn::x11 {
namespace {

using enum CaptureErrorCode;
[[noreturn]] void fail(CaptureErrorCode code, const std::string& text) { throw captureError(code, text); }

}  // namespace

WindowCapture::WindowCapture(const ContentFilter& filter, const StreamConfiguration& config)
    : StreamCapture(config), frame_(filter.window.frame), client_(filter.window.windowID) {
  xcb_connection_t* c = x_.get();
  requireComposite(x_);
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (!accepted(c, xcb_change_window_attributes_checked(c, client_, XCB_CW_EVENT_MASK, &mask)))
    fail(noCaptureSource, "The window " + std::to_string(client_) + " is gone.");
  placeWindow();
  if (!viewable_)
    fail(noCaptureSource, "The window " + std::to_string(client_) + " is not shown, so it has no picture.");
  finishSetup();
}

void WindowCapture::onEvent(uint8_t type, const xcb_generic_event_t* event) {
  switch (type) {
    case XCB_DESTROY_NOTIFY: {
      const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      if (d->window == client_) windowClosed();
      windowChanged_ = true;
      break;
    }
    case XCB_UNMAP_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
      windowChanged_ = true;
      break;
    default:
      break;
  }
}

void WindowCapture::follow() {
  if (windowChanged_) placeWindow();
}

void WindowCapture::windowClosed() const {
  fail(noCaptureSource, "The window " + std::to_string(client_) + " was closed.");
}

void WindowCapture::placeWindow() {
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
    insets_ = insetsOf(covering(frame_), rect);
    insetsKnown_ = true;
  }
  const bool viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
  // A window gets a new picture when it is mapped again or changes size;
  // the one named before keeps showing the old contents.
  rename = rename || (viewable && !viewable_) || rect.w != topRect_.w || rect.h != topRect_.h || !pixmap_;
  topRect_ = rect;
  topDepth_ = g->depth;
  viewable_ = viewable;
  content_ = applySourceRect(contentOf(rect.w, rect.h, insets_), sourceRect_);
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
  reserveGrabber(bytesOf(content_));
  book_.markAll();
}

bool WindowCapture::takePicture(const PixelRect& changed) {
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

}  // namespace vorn::x11

/*
 * Holds one xcb connection to the screen named by $DISPLAY and bounds every later wait by one
 * deadline. The constructor parses the display name, lets connectToServer open the socket and do
 * the handshake, then picks the screen. Replies and events are then awaited by non-blocking xcb
 * polls plus poll() on the connection's descriptor, never by a blocking xcb call. The property
 * helpers turn GetProperty replies into 32-bit values or text.
 */
#include "x11/XConnection.hpp"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "ScreenCaptureService.hpp"
#include "vorn/core/Errors.hpp"
#include "x11/XSetup.hpp"

namespace vorn::x11 {
namespace {

using enum CaptureErrorCode;
[[noreturn]] void fail(CaptureErrorCode code, const std::string& text) { throw captureError(code, text); }

}  // namespace

// The deadline is fixed before connecting, so the connection setup and every later reply draw on
// the same budget.
XConnection::XConnection(std::chrono::milliseconds limit) : deadline_(Clock::now() + limit) {
  const char* env = std::getenv("DISPLAY");
  displayName_ = env ? env : "";
  const DisplayTarget target = parseDisplay(displayName_);
  c_ = connectToServer(target, displayName_, deadline_, limit);
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  // Walks to the requested screen; a display with fewer screens leaves the iterator with rem 0.
  for (int i = 0; it.rem && i < target.screen; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    // A throwing constructor runs no destructor, so the connection is closed here and c_ cleared
    // before the throw.
    xcb_disconnect(c_);
    c_ = nullptr;
    fail(failedToStart, "The X server at " + displayName_ + " has no screen " +
                                    std::to_string(target.screen) + ".");
  }
  screen_ = it.data;
  screenNumber_ = target.screen;
}

XConnection::~XConnection() {
  if (c_) xcb_disconnect(c_);
}

void XConnection::checkAlive() const {
  if (xcb_connection_has_error(c_))
    fail(connectionInterrupted, "The connection to the X server at " + displayName_ + " broke.");
}

void XConnection::failRequest(const std::string& what) const {
  checkAlive();
  fail(internalError, "The X server could not " + what + ".");
}

// Returns on readable data, on a poll timeout or on EINTR, and the caller loops; only once the
// deadline has passed does it throw.
void XConnection::waitReadable() const {
  int left = msUntil(deadline_);
  if (left <= 0)
    fail(failedToStart, "The X server at " + displayName_ + " did not answer in time.");
  pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
  if (::poll(&p, 1, left) < 0 && errno != EINTR) checkAlive();
}

// Flushes first because xcb_poll_for_reply sends nothing and a queued request would otherwise
// never reach the server. An X error yields a null reply, and the error's code is copied out
// before the error is freed.
void* XConnection::waitForReply(unsigned int sequence, int* errorCode) {
  if (xcb_flush(c_) <= 0) checkAlive();
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c_, sequence, &reply, &error)) {
      if (errorCode) *errorCode = error ? error->error_code : 0;
      std::free(error);
      return reply;
    }
    checkAlive();
    waitReadable();
  }
}

Reply<xcb_generic_event_t> XConnection::waitForEvent(Clock::time_point until) {
  if (xcb_flush(c_) <= 0) checkAlive();
  // Unlike replies, running out of time here is not a failure: the earlier of the two limits just
  // ends the wait with null.
  const auto limit = std::min(until, deadline_);
  for (;;) {
    if (xcb_generic_event_t* e = xcb_poll_for_event(c_)) return Reply<xcb_generic_event_t>(e);
    checkAlive();
    int left = msUntil(limit);
    if (left <= 0) return nullptr;
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) checkAlive();
  }
}

void XConnection::sync() {
  // GetInputFocus only serves as a cheap round trip: since the server answers in order, its reply
  // means every earlier request has been handled.
  auto cookie = xcb_get_input_focus(c_);
  reply<xcb_get_input_focus_reply_t>(cookie.sequence);
  checkAlive();
}

void XConnection::prefetchExtensions(const std::vector<xcb_extension_t*>& extensions) {
  for (auto* e : extensions) xcb_prefetch_extension_data(c_, e);
  // Replies come in order: once this one is here, so are the extensions'.
  sync();
}

bool XConnection::hasExtension(xcb_extension_t* extension) const {
  const auto* data = xcb_get_extension_data(c_, extension);
  return data && data->present;
}

std::vector<xcb_atom_t> XConnection::atoms(const std::vector<std::string>& names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  // only_if_exists is 1, so names the server does not know yet are not created.
  for (const auto& n : names) cookies.push_back(xcb_intern_atom(c_, 1, static_cast<uint16_t>(n.size()), n.c_str()));
  std::vector<xcb_atom_t> out;
  out.reserve(names.size());
  for (auto cookie : cookies) {
    auto r = reply<xcb_intern_atom_reply_t>(cookie.sequence);
    // A failed intern also counts as XCB_ATOM_NONE, so the result always has one entry per name.
    out.push_back(r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE));
  }
  return out;
}

xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type, uint32_t maxLongs) {
  return xcb_get_property(c, 0, window, property, type, 0, maxLongs);
}

std::vector<uint32_t> cardinals(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 32) return {};
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
  // The value length is in bytes, so dividing by 4 gives the number of 32-bit items; any other
  // format gives an empty vector above.
  return {v, v + xcb_get_property_value_length(reply) / 4};
}

std::string bytes(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<size_t>(xcb_get_property_value_length(reply))};
}

// Each byte is read as a code point below 256, so it takes one or two UTF-8 bytes. For example,
// 0xE9 becomes 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9.
std::string latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xC0 | ch >> 6));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  return out;
}

}  // namespace vorn::x11

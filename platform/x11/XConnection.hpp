#pragma once
// One connection to the X server for one operation, with every wait bounded
// by the operation's deadline: connecting, the setup handshake (XSetup.hpp)
// and each reply. A server that is gone, refuses us or stays silent gives a
// PlatformError in the capture domain, never a hang.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vorn::x11 {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
/// An xcb reply, freed with free() as xcb asks.
template <class R>
using Reply = std::unique_ptr<R, FreeDeleter>;

class XConnection {
 public:
  /// Connects to $DISPLAY within `limit`; everything this connection waits
  /// for afterwards shares the same deadline.
  explicit XConnection(std::chrono::milliseconds limit);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  int screenNumber() const { return screenNumber_; }

  /// The reply to request `sequence`, or null when the server answered with
  /// an X error (a window that vanished, a missing property). Throws
  /// PlatformError when the connection breaks or the deadline passes.
  template <class R>
  Reply<R> reply(unsigned int sequence) {
    return Reply<R>(static_cast<R*>(waitForReply(sequence, nullptr)));
  }
  /// Like reply(), and tells the X error's code (0 when there was none).
  template <class R>
  Reply<R> reply(unsigned int sequence, int* errorCode) {
    return Reply<R>(static_cast<R*>(waitForReply(sequence, errorCode)));
  }
  /// Like reply(), but an X error is a failure with the given description.
  template <class R>
  Reply<R> need(unsigned int sequence, const char* what) {
    auto r = reply<R>(sequence);
    if (!r) failRequest(what);
    return r;
  }
  /// Waits until the server has handled every request sent so far; then
  /// checked void requests can be read with xcb_request_check without waiting.
  void sync();

  /// Sends QueryExtension for each and waits for the answers, so that xcb
  /// knows the extensions without a blocking round trip of its own.
  void prefetchExtensions(const std::vector<xcb_extension_t*>& extensions);
  bool hasExtension(xcb_extension_t* extension) const;

  /// Interns atoms (only those that already exist on the server; others are
  /// XCB_ATOM_NONE), in one round trip.
  std::vector<xcb_atom_t> atoms(const std::vector<std::string>& names);

  /// The next event, or null when none came before `until` (or before the
  /// operation's deadline). Throws when the connection breaks.
  Reply<xcb_generic_event_t> waitForEvent(Clock::time_point until);

  /// Gives every wait from now on a fresh limit, for a connection that
  /// lives long (a capture stream): each exchange is bounded, not its life.
  void renewDeadline(std::chrono::milliseconds limit) { deadline_ = Clock::now() + limit; }

  [[noreturn]] void failRequest(const std::string& what) const;
  /// Throws when the connection has broken.
  void checkAlive() const;

 private:
  void* waitForReply(unsigned int sequence, int* errorCode);
  void waitReadable() const;

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  int screenNumber_ = 0;
  Clock::time_point deadline_;
  std::string displayName_;
};

// ---- property helpers ----

/// Sends GetProperty for the whole value (up to `maxLongs` 32-bit units).
xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY, uint32_t maxLongs = 4096);
/// The property's 32-bit values; empty when absent or of another format.
std::vector<uint32_t> cardinals(const xcb_get_property_reply_t* reply);
/// The property's bytes as text; empty when absent.
std::string bytes(const xcb_get_property_reply_t* reply);
/// Latin-1 text as UTF-8.
std::string latin1ToUtf8(const std::string& text);

}  // namespace vorn::x11

/*
 * Opens the default Wayland display and waits for its events with a deadline. dispatchUntil
 * follows libwayland's prepare-read, flush, poll, read and dispatch cycle until a predicate holds;
 * it returns false on timeout and throws a capture error when the connection breaks. roundtrip
 * builds on it with a sync callback.
 */
#include "wayland/WaylandConnection.hpp"

#include <poll.h>

#include <cerrno>
#include <string>

#include "ScreenCaptureService.hpp"

namespace vorn::wayland {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& text) { throw captureError(CaptureErrorCode::failedToStart, text); }

void syncDone(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kSyncListener = {syncDone};

}  // namespace

Display connectCompositor() {
  Display display(wl_display_connect(nullptr), wl_display_disconnect);
  if (!display) fail("The Wayland compositor cannot be reached.");
  return display;
}

bool dispatchUntil(wl_display* display, const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    // prepare_read fails while events are queued; those are dispatched first, and they may already
    // satisfy done.
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) fail("The Wayland compositor's connection broke.");
    }
    if (done()) {
      // Each successful prepare_read must be ended by a cancel or a read, on every path out.
      wl_display_cancel_read(display);
      break;
    }
    // Everything asked must be out before the answer can come.
    while (wl_display_flush(display) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display);
        fail("The Wayland compositor's connection broke.");
      }
      pollfd out{wl_display_get_fd(display), POLLOUT, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The remaining time is worked out afresh for each wait; no time left means a timeout, not
      // an error.
      if (left <= 0 || ::poll(&out, 1, static_cast<int>(left)) <= 0) {
        wl_display_cancel_read(display);
        return false;
      }
    }
    pollfd in{wl_display_get_fd(display), POLLIN, 0};
    int n = 0;
    do {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      n = left > 0 ? ::poll(&in, 1, static_cast<int>(left)) : 0;
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      wl_display_cancel_read(display);
      return false;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
      fail("The Wayland compositor's connection broke.");
  }
  return true;
}

void roundtrip(wl_display* display, Clock::time_point deadline) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  // Owning the callback destroys it whether the wait succeeds or throws.
  std::unique_ptr<wl_callback, void (*)(wl_callback*)> owned(callback, wl_callback_destroy);
  // Unlike in dispatchUntil, a timeout here throws.
  if (!dispatchUntil(display, [&] { return done; }, deadline)) fail("The Wayland compositor did not answer in time.");
}

}  // namespace vorn::wayland

#pragma once
// A connection of its own to the compositor, and bounded round trips on it:
// libwayland's own round trip blocks without a limit, so each one here is a
// sync request whose answer is read with poll() against the deadline.
#include <wayland-client.h>

#include <chrono>
#include <functional>
#include <memory>

namespace vorn::wayland {

using Display = std::unique_ptr<wl_display, void (*)(wl_display*)>;

/// The compositor of WAYLAND_DISPLAY. Throws PlatformError
/// (kCaptureErrorDomain: failedToStart) when it cannot be reached.
Display connectCompositor();

/// Everything asked so far answered, before `deadline`. Throws PlatformError
/// (failedToStart) on a time-out or a broken connection.
void roundtrip(wl_display* display, std::chrono::steady_clock::time_point deadline);

/// Reads and dispatches the compositor's events until `done()` or
/// `deadline`; false on a time-out. Throws PlatformError (failedToStart)
/// on a broken connection.
bool dispatchUntil(wl_display* display, const std::function<bool()>& done,
                   std::chrono::steady_clock::time_point deadline);

}  // namespace vorn::wayland

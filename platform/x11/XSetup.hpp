#pragma once
// Reaching the X server before a deadline: the display name, the socket
// (the local one, or TCP), the user's credentials and the connection setup.
// A server that is gone, refuses us or stays silent gives a PlatformError in
// the capture domain, never a hang, and libxcb never gets to print the
// server's refusal on standard error.
#include <xcb/xcb.h>

#include <chrono>
#include <string>

#include "x11/XConnection.hpp"

namespace vorn::x11 {

/// Where a display name points.
struct DisplayTarget {
  std::string host;  // "" for the local machine's unix socket
  int display = 0;
  int screen = 0;
};

/// Reads a display name such as ":0", "host:10.1" or "unix:1". Throws
/// PlatformError when it is empty or not valid.
DisplayTarget parseDisplay(const std::string& name);

/// A connection to `target` (named `displayName` in messages) whose setup
/// the server accepted before `deadline`, `limit` being the whole time the
/// caller allowed. Throws PlatformError; a server that stays silent is not
/// asked again for a while.
xcb_connection_t* connectToServer(const DisplayTarget& target, const std::string& displayName,
                                  Clock::time_point deadline, std::chrono::milliseconds limit);

/// What is left until `deadline` in whole milliseconds, for poll(); 0 once
/// it has passed.
int msUntil(Clock::time_point deadline);

}  // namespace vorn::x11

#pragma once
// Connections to the session bus and the accessibility bus with a limit on
// every wait: GDBus's own synchronous set-up waits for the bus's greeting
// without one, and a bus whose daemon hangs would hold the caller for good.
#include <gio/gio.h>

#include <optional>
#include <string>

#include "atspi/GObjectPointers.hpp"

namespace vorn {

/// The session bus's address, without ever letting GLib auto-launch a new
/// bus (that would start a stray daemon just to answer a question).
std::optional<std::string> sessionBusAddress();

/// Connects to the bus at `address` and, for a message bus, says hello,
/// giving up after about `limitMs`; null when that failed or ran out, and
/// then `timedOut` (when given) tells which.
Ref<GDBusConnection> connectBus(const std::string& address, bool messageBus, int limitMs, bool* timedOut = nullptr);

/// A connection of its own to the accessibility bus, whose address the
/// session bus tells (starting the bus's launcher when `startBus`), each
/// step waiting at most `limitMs`; null when there is none, and then
/// `timedOut` (when given) tells whether a step ran out of time rather than
/// being refused.
Ref<GDBusConnection> connectAccessibilityBus(bool startBus, int limitMs, bool* timedOut = nullptr);

/// Whether a bus call failed for want of an answer within its limit.
bool callTimedOut(const GError* error);

}  // namespace vorn

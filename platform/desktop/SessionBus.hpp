#pragma once
// The address of the session's message bus, found the way libdbus finds it,
// but never by auto-launching a new bus (that would start a stray daemon just
// to answer a question).
#include <optional>
#include <string>

namespace vorn {

/// DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in XDG_RUNTIME_DIR when
/// there is one; none otherwise.
std::optional<std::string> sessionBusAddress();

}  // namespace vorn

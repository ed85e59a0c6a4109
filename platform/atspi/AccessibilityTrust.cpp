// Accessibility trust. On X11 input events come from the X server's RECORD
// extension (XInput 2 stands beside it for the pointer's devices) and element
// information from the AT-SPI accessibility bus, so the process is "trusted"
// when these are there for it; in a Wayland session, when the bus is.
#include <gio/gio.h>
#include <xcb/xcb.h>
#include <xcb/record.h>
#include <xcb/xinput.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "DisplaySession.hpp"
#include "Permissions.hpp"
#include "ThreadName.hpp"
#include "atspi/BusConnection.hpp"
#include "atspi/GObjectPointers.hpp"
#include "x11/XConnection.hpp"

namespace vorn {

namespace {

// Each bus call gets this long: a bus that answers at all answers in
// milliseconds.
constexpr int kBusCallTimeoutMs = 1000;
// And the X server as long: a live one answers in milliseconds.
constexpr std::chrono::milliseconds kXServerLimit{1000};

bool accessibilityBusAnswers(bool startBus) {
  auto bus = connectAccessibilityBus(startBus, kBusCallTimeoutMs);
  if (!bus) return false;
  std::unique_ptr<GVariant, VariantUnref> id(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr));
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return id != nullptr;
}

bool xinput2Available() {
  try {
    // The capture's own connection: bounded, and a server that refuses us
    // is told apart without libxcb writing the server's reason (such as
    // "Authorization required, …") on our standard error.
    x11::XConnection x(kXServerLimit);
    x.prefetchExtensions({&xcb_input_id, &xcb_record_id});
    if (!x.hasExtension(&xcb_input_id) || !x.hasExtension(&xcb_record_id)) return false;
    auto version =
        x.reply<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version(x.get(), 2, 2).sequence);
    return version && version->major_version >= 2;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// A Wayland session gives no application the input of others; there the
// accessibility bus alone answers for what can be read.
bool accessibilityTrusted(bool startBus) {
  if (displaySession() == DisplaySession::wayland) return accessibilityBusAnswers(startBus);
  // A bus that may be started is asked only once the input is known to be
  // there; otherwise both are asked at once, each on a connection of its
  // own (a take waits for the answer).
  if (startBus) return xinput2Available() && accessibilityBusAnswers(true);
  std::future<bool> input = std::async(std::launch::async, [] {
    nameThisThread("vorn.perm.input");
    return xinput2Available();
  });
  const bool bus = accessibilityBusAnswers(false);
  return input.get() && bus;
}

}  // namespace vorn

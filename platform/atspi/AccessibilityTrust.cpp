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

// Each bus step gets this long. A bus answers in milliseconds on a quiet
// desktop, but one on a loaded machine (a build, several desktops, every core
// busy) was seen taking more than a second; a bus that stays silent this long
// is told as one that did not answer, which is no refusal.
constexpr int kBusCallTimeoutMs = 5000;
// And the X server as long: a live one answers in milliseconds, a loaded one
// in seconds.
constexpr std::chrono::milliseconds kXServerLimit{5000};

AccessibilityTrust accessibilityBusAnswer(bool startBus) {
  bool timedOut = false;
  auto bus = connectAccessibilityBus(startBus, kBusCallTimeoutMs, &timedOut);
  if (!bus) return timedOut ? AccessibilityTrust::unanswered : AccessibilityTrust::notTrusted;
  GError* error = nullptr;
  std::unique_ptr<GVariant, VariantUnref> id(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error));
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  const bool late = error && callTimedOut(error);
  if (error) g_error_free(error);
  if (id) return AccessibilityTrust::trusted;
  return late ? AccessibilityTrust::unanswered : AccessibilityTrust::notTrusted;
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
// accessibility bus alone answers for what can be read. The X server is
// needed for the take itself, so any failure of its check is a no.
AccessibilityTrust accessibilityTrust(bool startBus) {
  if (displaySession() == DisplaySession::wayland) return accessibilityBusAnswer(startBus);
  // A bus that may be started is asked only once the input is known to be
  // there; otherwise both are asked at once, each on a connection of its
  // own (a take waits for the answer).
  if (startBus) return xinput2Available() ? accessibilityBusAnswer(true) : AccessibilityTrust::notTrusted;
  std::future<bool> input = std::async(std::launch::async, [] {
    nameThisThread("vorn.perm.input");
    return xinput2Available();
  });
  const AccessibilityTrust bus = accessibilityBusAnswer(false);
  return input.get() ? bus : AccessibilityTrust::notTrusted;
}

}  // namespace vorn

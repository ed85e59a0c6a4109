// Accessibility trust on X11: input events come from the X server's RECORD
// extension (XInput 2 stands beside it for the pointer's devices) and element
// information from the AT-SPI accessibility bus, so the process is "trusted"
// when these are there for it.
#include <gio/gio.h>
#include <sys/stat.h>
#include <xcb/xcb.h>
#include <xcb/record.h>
#include <xcb/xinput.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Permissions.hpp"
#include "atspi/GObjectPointers.hpp"
#include "x11/XConnection.hpp"

namespace vorn {

namespace {

// Each bus call gets this long: a bus that answers at all answers in
// milliseconds.
constexpr int kBusCallTimeoutMs = 1000;
// And the X server as long: a live one answers in milliseconds.
constexpr std::chrono::milliseconds kXServerLimit{1000};

// The session bus's address, without ever letting GLib auto-launch a new
// bus (that would start a stray daemon just to answer a question).
std::optional<std::string> sessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::string(address);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return "unix:path=" + socket;
}

// Connects to a bus and, for a message bus, says hello, giving up after the
// call limit: the sync form waits for the bus's greeting without one. The
// attempt reports on a context of its own, which nobody runs once the wait is
// over, so a late report never reaches the wait's state.
Ref<GDBusConnection> connectBus(const std::string& address, bool messageBus) {
  struct Connecting {
    GDBusConnection* connection = nullptr;
    bool over = false;
  } state;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 (messageBus ? G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION : 0));
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Ref<GCancellable> cancel(g_cancellable_new());
  g_dbus_connection_new_for_address(
      address.c_str(), flags, nullptr, cancel.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* connecting = static_cast<Connecting*>(data);
        connecting->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        connecting->over = true;
      },
      &state);
  // The limit cancels the attempt; should the cancellation not end it, the
  // wait ends a limit later all the same.
  GSource* limit = g_timeout_source_new(kBusCallTimeoutMs);
  g_source_set_callback(
      limit,
      [](gpointer c) -> gboolean {
        g_cancellable_cancel(G_CANCELLABLE(c));
        return G_SOURCE_REMOVE;
      },
      cancel.get(), nullptr);
  GSource* backstop = g_timeout_source_new(2 * kBusCallTimeoutMs);
  g_source_set_callback(
      backstop,
      [](gpointer s) -> gboolean {
        static_cast<Connecting*>(s)->over = true;
        return G_SOURCE_REMOVE;
      },
      &state, nullptr);
  for (GSource* source : {limit, backstop}) g_source_attach(source, context);
  while (!state.over) g_main_context_iteration(context, TRUE);
  for (GSource* source : {limit, backstop}) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return Ref<GDBusConnection>(state.connection);
}

std::optional<std::string> accessibilityBusAddress(GDBusConnection* session, bool startBus) {
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
      startBus ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallTimeoutMs, nullptr, nullptr));
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  if (!address || !*address) return std::nullopt;
  return std::string(address);
}

bool accessibilityBusAnswers(bool startBus) {
  auto sessionAddress = sessionBusAddress();
  if (!sessionAddress) return false;
  auto session = connectBus(*sessionAddress, true);
  if (!session) return false;
  auto address = accessibilityBusAddress(session.get(), startBus);
  g_dbus_connection_close_sync(session.get(), nullptr, nullptr);
  if (!address) return false;
  auto bus = connectBus(*address, true);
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

bool accessibilityTrusted(bool startBus) { return xinput2Available() && accessibilityBusAnswers(startBus); }

}  // namespace vorn

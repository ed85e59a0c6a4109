#include "atspi/BusConnection.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace vorn {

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

// The attempt reports on a context of its own, which nobody runs once the
// wait is over, so a late report never reaches the wait's state.
Ref<GDBusConnection> connectBus(const std::string& address, bool messageBus, int limitMs, bool* timedOut) {
  struct Connecting {
    GDBusConnection* connection = nullptr;
    bool over = false;
    bool outOfTime = false;
    GCancellable* cancel = nullptr;
  } state;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 (messageBus ? G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION : 0));
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Ref<GCancellable> cancel(g_cancellable_new());
  state.cancel = cancel.get();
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
  GSource* limit = g_timeout_source_new(limitMs);
  g_source_set_callback(
      limit,
      [](gpointer s) -> gboolean {
        auto* connecting = static_cast<Connecting*>(s);
        connecting->outOfTime = true;
        g_cancellable_cancel(connecting->cancel);
        return G_SOURCE_REMOVE;
      },
      &state, nullptr);
  GSource* backstop = g_timeout_source_new(2 * limitMs);
  g_source_set_callback(
      backstop,
      [](gpointer s) -> gboolean {
        auto* connecting = static_cast<Connecting*>(s);
        connecting->outOfTime = true;
        connecting->over = true;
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
  if (timedOut) *timedOut = !state.connection && state.outOfTime;
  return Ref<GDBusConnection>(state.connection);
}

Ref<GDBusConnection> connectAccessibilityBus(bool startBus, int limitMs, bool* timedOut) {
  if (timedOut) *timedOut = false;
  auto sessionAddress = sessionBusAddress();
  if (!sessionAddress) return nullptr;
  auto session = connectBus(*sessionAddress, true, limitMs, timedOut);
  if (!session) return nullptr;
  GError* error = nullptr;
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
      startBus ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, limitMs, nullptr, &error));
  if (error) {
    if (timedOut) *timedOut = callTimedOut(error);
    g_error_free(error);
  }
  g_dbus_connection_close_sync(session.get(), nullptr, nullptr);
  const gchar* address = nullptr;
  if (reply) g_variant_get(reply.get(), "(&s)", &address);
  if (!address || !*address) return nullptr;
  return connectBus(address, true, limitMs, timedOut);
}

bool callTimedOut(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT); }

}  // namespace vorn

// Microphones through libpulse, on one short-lived connection whose every
// wait has a deadline.
#include <chrono>

#include "CaptureDevices.hpp"
#include "pulse/PulseConnection.hpp"

namespace vorn {
namespace {

// A local audio server lists its devices in a few milliseconds; one that has
// not answered in this time is treated as absent rather than holding up the
// listing.
constexpr auto kAudioServerLimit = std::chrono::seconds(2);

struct Query {
  MicrophoneList list;
  std::string defaultName;
  bool haveServerInfo = false;
  bool haveSources = false;
};

}  // namespace

MicrophoneList microphoneDevices() {
  pulse::Connection server(kAudioServerLimit);
  if (server.state() != pulse::Connection::State::ready) return {};
  pa_context* context = server.context();

  Query q;
  // Both queries go out at once; the answers come on the one loop.
  pa_operation* info = pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* i, void* user) {
        auto* query = static_cast<Query*>(user);
        if (i && i->default_source_name) query->defaultName = i->default_source_name;
        query->haveServerInfo = true;
      },
      &q);
  pa_operation* sources = pa_context_get_source_info_list(
      context,
      [](pa_context*, const pa_source_info* i, int eol, void* user) {
        auto* query = static_cast<Query*>(user);
        if (eol != 0) {
          query->haveSources = true;
          return;
        }
        if (!i || i->monitor_of_sink != PA_INVALID_INDEX || !i->name) return;
        query->list.devices.push_back({i->name, i->description ? i->description : i->name});
      },
      &q);
  const bool answered = server.await(sources, [&] { return q.haveSources; });
  if (!server.await(info, [&] { return q.haveServerInfo; }) || !answered) return {};
  for (const auto& d : q.list.devices)
    if (d.uniqueID == q.defaultName) q.list.defaultID = d.uniqueID;
  return q.list;
}

}  // namespace vorn

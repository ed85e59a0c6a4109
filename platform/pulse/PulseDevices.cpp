// Microphones through libpulse (served by PulseAudio or by PipeWire's
// PulseAudio server): one short-lived context on a private main loop that is
// iterated by hand, so that every wait has a deadline.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>

#include "CaptureDevices.hpp"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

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

struct MainLoopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct OperationDeleter {
  void operator()(pa_operation* o) const {
    if (o) pa_operation_unref(o);
  }
};

/// Runs the loop until `done` holds or the deadline passes; false on timeout.
template <class Done>
bool iterateUntil(pa_mainloop* loop, Clock::time_point deadline, Done done) {
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (pa_mainloop_prepare(loop, static_cast<int>(left)) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    if (pa_mainloop_dispatch(loop) < 0) return false;
  }
  return true;
}

}  // namespace

MicrophoneList microphoneDevices() {
  const auto deadline = Clock::now() + kAudioServerLimit;
  std::unique_ptr<pa_mainloop, MainLoopDeleter> loop(pa_mainloop_new());
  if (!loop) return {};
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "vorn-recorder-helper");
  pa_context* raw = pa_context_new_with_proplist(pa_mainloop_get_api(loop.get()), "vorn-recorder-helper", props);
  pa_proplist_free(props);
  if (!raw) return {};
  std::unique_ptr<pa_context, ContextDeleter> context(raw);
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {};
  bool ready = iterateUntil(loop.get(), deadline, [&] {
    auto s = pa_context_get_state(context.get());
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  if (!ready || pa_context_get_state(context.get()) != PA_CONTEXT_READY) return {};

  Query q;
  std::unique_ptr<pa_operation, OperationDeleter> info(pa_context_get_server_info(
      context.get(),
      [](pa_context*, const pa_server_info* i, void* user) {
        auto* query = static_cast<Query*>(user);
        if (i && i->default_source_name) query->defaultName = i->default_source_name;
        query->haveServerInfo = true;
      },
      &q));
  std::unique_ptr<pa_operation, OperationDeleter> sources(pa_context_get_source_info_list(
      context.get(),
      [](pa_context*, const pa_source_info* i, int eol, void* user) {
        auto* query = static_cast<Query*>(user);
        if (eol != 0) {
          query->haveSources = true;
          return;
        }
        if (!i || i->monitor_of_sink != PA_INVALID_INDEX || !i->name) return;
        query->list.devices.push_back({i->name, i->description ? i->description : i->name});
      },
      &q));
  if (!info || !sources) return {};
  if (!iterateUntil(loop.get(), deadline, [&] { return q.haveServerInfo && q.haveSources; })) return {};
  for (const auto& d : q.list.devices)
    if (d.uniqueID == q.defaultName) q.list.defaultID = d.uniqueID;
  return q.list;
}

}  // namespace vorn

// Microphone authorisation from the audio server: connect without spawning a
// server, then look for a capture source that is not a sink's monitor.
#include <chrono>

#include "Permissions.hpp"
#include "pulse/PulseConnection.hpp"

namespace vorn {

namespace {

// A local audio server answers in milliseconds; one that takes this long is
// treated as absent rather than holding up the report.
constexpr auto kPulseLimit = std::chrono::milliseconds(2000);

struct SourceScan {
  bool done = false;
  int inputs = 0;
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* scan = static_cast<SourceScan*>(data);
  if (eol != 0 || !info) {
    scan->done = true;
    return;
  }
  if (info->monitor_of_sink == PA_INVALID_INDEX) ++scan->inputs;
}

}  // namespace

const char* authorizationWord(Authorization value) {
  switch (value) {
    case Authorization::granted: return "granted";
    case Authorization::denied: return "denied";
    case Authorization::undetermined: return "undetermined";
  }
  return "undetermined";
}

Authorization microphoneAuthorization() {
  pulse::Connection server(kPulseLimit);
  if (server.state() == pulse::Connection::State::refused) return Authorization::denied;
  if (server.state() != pulse::Connection::State::ready) return Authorization::undetermined;
  SourceScan scan;
  if (!server.await(pa_context_get_source_info_list(server.context(), onSource, &scan), [&] { return scan.done; }))
    return Authorization::undetermined;
  return scan.inputs > 0 ? Authorization::granted : Authorization::undetermined;
}

}  // namespace vorn

// Microphone authorisation from the audio server: connect without spawning a
// server, then look for a capture source that is not a sink's monitor.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <memory>

#include "Permissions.hpp"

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
  std::unique_ptr<pa_mainloop, void (*)(pa_mainloop*)> loop(pa_mainloop_new(), pa_mainloop_free);
  if (!loop) return Authorization::undetermined;
  std::unique_ptr<pa_context, void (*)(pa_context*)> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "vorn-recorder-helper"), [](pa_context* c) {
        pa_context_disconnect(c);
        pa_context_unref(c);
      });
  if (!context) return Authorization::undetermined;
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return pa_context_errno(context.get()) == PA_ERR_ACCESS ? Authorization::denied : Authorization::undetermined;

  const auto deadline = std::chrono::steady_clock::now() + kPulseLimit;
  // Runs the loop until `ready` says so or the time is up.
  auto runUntil = [&](auto ready) {
    while (!ready()) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0) return false;
      if (pa_mainloop_poll(loop.get()) < 0) return false;
      if (pa_mainloop_dispatch(loop.get()) < 0) return false;
    }
    return true;
  };

  auto settled = [&] {
    pa_context_state_t s = pa_context_get_state(context.get());
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  };
  if (!runUntil(settled)) return Authorization::undetermined;
  if (pa_context_get_state(context.get()) != PA_CONTEXT_READY)
    return pa_context_errno(context.get()) == PA_ERR_ACCESS ? Authorization::denied : Authorization::undetermined;

  SourceScan scan;
  pa_operation* op = pa_context_get_source_info_list(context.get(), onSource, &scan);
  if (!op) return Authorization::undetermined;
  bool finished = runUntil([&] { return scan.done; });
  if (!finished) pa_operation_cancel(op);  // no callback into `scan` after this
  pa_operation_unref(op);
  if (!finished) return Authorization::undetermined;
  return scan.inputs > 0 ? Authorization::granted : Authorization::undetermined;
}

}  // namespace vorn

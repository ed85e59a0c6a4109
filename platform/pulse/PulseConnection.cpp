/*
 * Opens one connection to the audio server and keeps it for short waits. The constructor fixes a
 * single deadline, builds a private main loop and a context, connects with autospawn off, and
 * turns the loop by hand until the context is ready or has failed. `state_` stays `absent` unless
 * that happens in time. Later waits either reuse the constructor's deadline or take a limit of
 * their own from now. `await` pairs an operation with a predicate the operation's callback sets,
 * and cancels the operation when the wait fails.
 */
#include "pulse/PulseConnection.hpp"

namespace vorn::pulse {

namespace {
constexpr const char* kClientName = "vorn-recorder-helper";
}  // namespace

Connection::Connection(std::chrono::milliseconds limit)
    : deadline_(std::chrono::steady_clock::now() + limit), loop_(pa_mainloop_new()) {
  if (!loop_) return;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kClientName);
  context_.reset(pa_context_new_with_proplist(pa_mainloop_get_api(loop_.get()), kClientName, props));
  pa_proplist_free(props);
  if (!context_) return;
  // Only an access error from libpulse counts as `refused`; every other failure, including a
  // refused socket, counts as `absent`.
  auto refusedOrAbsent = [this] {
    return pa_context_errno(context_.get()) == PA_ERR_ACCESS ? State::refused : State::absent;
  };
  if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    state_ = refusedOrAbsent();
    return;
  }
  const bool settled = iterateUntil([this] {
    const pa_context_state_t s = pa_context_get_state(context_.get());
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  // On time-out or loop failure `state_` keeps its default `absent`.
  if (!settled) return;
  state_ = pa_context_get_state(context_.get()) == PA_CONTEXT_READY ? State::ready : refusedOrAbsent();
}

bool Connection::iterateUntil(const std::function<bool()>& done) { return iterateUntil(deadline_, done); }

bool Connection::iterateWithin(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  return iterateUntil(std::chrono::steady_clock::now() + limit, done);
}

bool Connection::iterateUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) {
  if (!loop_) return false;
  while (!done()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    // The remaining time, in microseconds, caps how long this one poll may block, so no single
    // iteration outlasts the deadline; with 1.5 s left the cap is 1500000.
    if (pa_mainloop_prepare(loop_.get(), static_cast<int>(left)) < 0) return false;
    if (pa_mainloop_poll(loop_.get()) < 0) return false;
    if (pa_mainloop_dispatch(loop_.get()) < 0) return false;
  }
  return true;
}

bool Connection::await(pa_operation* op, const std::function<bool()>& done) {
  if (!op) return false;
  const bool finished = iterateUntil(done);
  // Cancelling keeps the callback from later writing into state the caller is about to drop.
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  return finished;
}

}  // namespace vorn::pulse

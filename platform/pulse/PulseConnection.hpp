#pragma once
// One short-lived connection to the audio server through libpulse (served by
// PulseAudio or by PipeWire's PulseAudio server): a private main loop
// iterated by hand, so that every wait has the connection's deadline, and a
// server is never spawned. Shared by the device listing, the microphone
// authorisation and the audio capture.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>

namespace vorn::pulse {

class Connection {
 public:
  enum class State { ready, refused, absent };

  /// Connects, waiting at most `limit` for the server (the deadline also
  /// bounds every later wait on this connection).
  explicit Connection(std::chrono::milliseconds limit);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// `ready`; `refused` when the server denied access; `absent` when there
  /// is none, it did not answer in time, or it failed otherwise.
  State state() const { return state_; }
  pa_context* context() const { return context_.get(); }

  /// Runs the loop until `done` holds; false when the deadline passed or the
  /// loop failed.
  bool iterateUntil(const std::function<bool()>& done);
  /// The same with a limit of its own from now, for a connection that lives
  /// on past its first deadline (a record stream).
  bool iterateWithin(std::chrono::milliseconds limit, const std::function<bool()>& done);

  /// The loop itself, for a thread that runs the connection for good.
  pa_mainloop* loop() const { return loop_.get(); }

  /// Waits for the operation `op` (started on this connection) until `done`
  /// holds; on time-out the operation is cancelled, so that its callback no
  /// longer runs. Takes `op` over; false when it is null or the wait failed.
  bool await(pa_operation* op, const std::function<bool()>& done);

 private:
  struct LoopFree {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
  };
  struct ContextFree {
    void operator()(pa_context* c) const {
      pa_context_disconnect(c);
      pa_context_unref(c);
    }
  };
  bool iterateUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

  const std::chrono::steady_clock::time_point deadline_;
  // The context goes before its loop.
  std::unique_ptr<pa_mainloop, LoopFree> loop_;
  std::unique_ptr<pa_context, ContextFree> context_;
  State state_ = State::absent;
};

}  // namespace vorn::pulse

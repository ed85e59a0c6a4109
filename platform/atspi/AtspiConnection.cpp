#include "atspi/AtspiConnection.hpp"

#include <atspi/atspi.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ThreadName.hpp"

namespace vorn {

namespace {

/// A bus that refused a connection is not tried again at once (libatspi
/// tells each failure on standard error).
constexpr auto kRetryAfterFailure = std::chrono::seconds(2);

/// One attempt at the connection: made by its own thread, read by the main
/// thread. The thread may never come back (a bus that never greets); the
/// attempt is shared so that it outlives whoever stops waiting for it.
struct Attempt {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool connected = false;
};

std::shared_ptr<Attempt> startAttempt() {
  auto attempt = std::make_shared<Attempt>();
  std::thread([attempt] {
    nameThisThread("vorn.atspi.connect");
    // Finds the bus's address, connects and says hello, keeping the
    // connection in libatspi for `atspi_init` to take up. No other libatspi
    // call runs meanwhile: the main thread makes none until this is done.
    const bool connected = atspi_get_a11y_bus() != nullptr;
    std::lock_guard<std::mutex> guard(attempt->lock);
    attempt->done = true;
    attempt->connected = connected;
    attempt->changed.notify_all();
  }).detach();
  return attempt;
}

}  // namespace

bool atspiReady(int callTimeoutMs) {
  // Main thread only, like libatspi itself.
  static bool ready = false;
  static bool broken = false;  // libatspi counts itself initialised after a failed start
  static std::shared_ptr<Attempt> attempt;
  static std::chrono::steady_clock::time_point retryAt;  // after a failed attempt
  if (broken) return false;
  if (ready) {
    atspi_set_timeout(callTimeoutMs, callTimeoutMs);
    return true;
  }
  if (!attempt) {
    if (std::chrono::steady_clock::now() < retryAt) return false;
    attempt = startAttempt();
  }
  bool connected = false;
  {
    std::unique_lock<std::mutex> guard(attempt->lock);
    if (!attempt->changed.wait_for(guard, std::chrono::milliseconds(callTimeoutMs), [&] { return attempt->done; }))
      return false;
    connected = attempt->connected;
  }
  attempt.reset();  // done: a failed one is tried afresh a little later
  if (!connected) {
    retryAt = std::chrono::steady_clock::now() + kRetryAfterFailure;
    return false;
  }
  // The connection is there, so this only hooks it to the main loop and
  // sends the bus its watch rules, none of which waits for an answer.
  if (atspi_init() > 1) {  // 0: ready now, 1: ready before
    broken = true;
    return false;
  }
  ready = true;
  // The same limit for applications still starting up: an application the
  // user acts on has long finished starting.
  atspi_set_timeout(callTimeoutMs, callTimeoutMs);
  return true;
}

}  // namespace vorn

#pragma once
// Every call into the screen-capture path goes through here: it is bounded
// in time, labelled, and its failures are worded for the person using the
// app. An X server can stay silent (a grabbed server, a stuck compositor);
// the caller must never wait on it without a limit.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "ScreenCaptureService.hpp"  // CaptureErrorCode
#include "vorn/core/Errors.hpp"

namespace vorn {


/// A one-shot result that several parties may try to give: the first
/// `resume…` wins and later ones are dropped. The waiting side is a future
/// obtained from `arm` before anyone can resume.
template <class T>
class OnceContinuation {
 public:
  /// Sets up the wait and returns its receiving side.
  std::future<T> arm() {
    std::lock_guard<std::mutex> guard(lock_);
    continuation_.emplace();
    return continuation_->get_future();
  }

  /// Resumes the wait with a value (nothing for `void`); false when it was
  /// resumed before, or never armed.
  template <class... V>
  bool resumeReturning(V&&... value) {
    auto taken = take();
    if (!taken) return false;
    taken->set_value(std::forward<V>(value)...);
    return true;
  }

  /// Resumes the wait with an error; false when it was resumed before.
  bool resumeThrowing(std::exception_ptr error) {
    auto taken = take();
    if (!taken) return false;
    taken->set_exception(std::move(error));
    return true;
  }

 private:
  // Taken out under the lock, resumed outside it.
  std::optional<std::promise<T>> take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::optional<std::promise<T>> taken;
    taken.swap(continuation_);
    return taken;
  }

  std::mutex lock_;
  std::optional<std::promise<T>> continuation_;
};

namespace ScreenAccess {

/// `what` + " got no answer from macOS in " + whole seconds + " s. " + advice.
std::string timeoutMessage(const std::string& what, double seconds);

/// Whether the test switch VORN_TEST_SCREEN_HANG (its value, or nullptr when
/// unset) makes the call labelled `what` hang: the value "1" hangs every
/// call, another non-empty value those whose label begins with it.
bool shouldHang(const char* setting, const std::string& what);

/// The message for the person: a `HelperError`'s own text; the permission
/// text for the capture service's "user declined"; otherwise `doing` +
/// " failed: " + the error's text, domain and code, and advice.
std::string explain(const std::exception& error, const std::string& doing);

namespace detail {
/// Runs `job` on a new detached thread named "vorn.bounded".
void runDetached(std::function<void()> job);
/// Runs `job` on the global queue after `seconds` (clamped to what a timer
/// can take).
void runAfter(double seconds, std::function<void()> job);
/// Blocks the calling thread for good: the test stand-in for a service that
/// never answers.
[[noreturn]] void hangForever();
/// When a caller stops waiting for the timer: a grace after the limit.
std::chrono::steady_clock::time_point backstop(double seconds);
}  // namespace detail

/// Runs `work` on a detached thread and waits for its result, at most about
/// `seconds`: its value, its exception unchanged, or a `HelperError` with
/// `timeoutMessage(what, seconds)` when the limit comes first. The work is
/// not cancelled when the limit wins; it runs on and its late answer is
/// dropped, so it must own (or share) everything it touches.
template <class T>
T bounded(double seconds, const std::string& what, std::function<T()> work) {
  const bool hang = shouldHang(std::getenv("VORN_TEST_SCREEN_HANG"), what);
  auto once = std::make_shared<OnceContinuation<T>>();
  std::future<T> answer = once->arm();
  auto timedOut = [once, message = timeoutMessage(what, seconds)] {
    once->resumeThrowing(std::make_exception_ptr(HelperError(message)));
  };

  detail::runDetached([once, hang, work = std::move(work)] {
    if (hang) detail::hangForever();
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        once->resumeReturning();
      } else {
        once->resumeReturning(work());
      }
    } catch (...) {
      once->resumeThrowing(std::current_exception());
    }
  });
  detail::runAfter(seconds, timedOut);

  // The timer answers in time unless the global queue is held up by a
  // stuck job; the caller's own, later bound makes sure it never waits on
  // that queue for good.
  if (answer.wait_until(detail::backstop(seconds)) == std::future_status::timeout) timedOut();
  return answer.get();
}

}  // namespace ScreenAccess
}  // namespace vorn

#pragma once
// The one way the helper waits on work that may never answer (a silent X
// server, a stuck bus, an audio server that does not reply): the work runs
// on a detached, named thread and the caller waits at most its limit. The
// work is not cancelled when the limit wins; it runs on and its late answer
// is dropped, so it must own (or share) everything it touches.
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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

namespace detail {
/// Runs `job` on a new detached thread named `threadName`.
void runDetached(const std::string& threadName, std::function<void()> job);
/// Runs `job` on the global queue after `seconds` (clamped to what a timer
/// can take).
void runAfter(double seconds, std::function<void()> job);
/// Blocks the calling thread for good: the test stand-in for a service that
/// never answers.
[[noreturn]] void hangForever();
/// When a caller stops waiting for the timer: a grace after the limit.
std::chrono::steady_clock::time_point backstop(double seconds);
}  // namespace detail

/// Runs `work` on a detached thread named `threadName` and waits for its
/// result, at most about `seconds`: its value, its exception unchanged, or a
/// `HelperError` with `timeoutMessage` when the limit comes first. With
/// `hang`, the work thread never runs the work (a test stand-in).
template <class T>
T boundedCall(double seconds, const std::string& threadName, std::string timeoutMessage, std::function<T()> work,
              bool hang = false) {
  auto once = std::make_shared<OnceContinuation<T>>();
  std::future<T> answer = once->arm();
  auto timedOut = [once, message = std::move(timeoutMessage)] {
    once->resumeThrowing(std::make_exception_ptr(HelperError(message)));
  };

  detail::runDetached(threadName, [once, hang, work = std::move(work)] {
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

/// The answer of `work` (run as `boundedCall` runs it) within `limit`, or
/// `fallback` when it fails or the limit comes first.
template <class T>
T answerWithin(std::chrono::milliseconds limit, const std::string& threadName, T fallback, std::function<T()> work) {
  try {
    return boundedCall<T>(std::chrono::duration<double>(limit).count(), threadName, "", std::move(work));
  } catch (...) {
    return fallback;
  }
}

}  // namespace vorn

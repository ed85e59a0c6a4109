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
#include "runtime/Bounded.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {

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

/// Runs `work` on a detached thread and waits for its result, at most about
/// `seconds`: its value, its exception unchanged, or a `HelperError` with
/// `timeoutMessage(what, seconds)` when the limit comes first (see
/// `boundedCall`). VORN_TEST_SCREEN_HANG can make it hang (`shouldHang`).
template <class T>
T bounded(double seconds, const std::string& what, std::function<T()> work) {
  const bool hang = shouldHang(std::getenv("VORN_TEST_SCREEN_HANG"), what);
  return boundedCall<T>(seconds, "vorn.bounded", timeoutMessage(what, seconds), std::move(work), hang);
}

}  // namespace ScreenAccess
}  // namespace vorn

#include "runtime/Bounded.hpp"

#include <algorithm>
#include <thread>

#include "runtime/SerialQueue.hpp"

namespace vorn {

namespace {

/// The longest limit a timer is given: GLib timeouts count milliseconds in
/// 32 bits (about 49 days), and no call of the helper waits anywhere near
/// this long.
constexpr double kLongestLimitSeconds = 30.0 * 86400;

/// How long past its limit a caller still waits for the timer job before it
/// times itself out: the timer runs on the shared global queue, and a
/// second or two covers any short job ahead of it there.
constexpr double kTimerGraceSeconds = 2;

double usableLimit(double seconds) {
  if (!(seconds > 0)) return 0;  // negative and NaN limits answer at once
  return std::min(seconds, kLongestLimitSeconds);
}

}  // namespace

namespace detail {

void runDetached(const std::string& threadName, std::function<void()> job) {
  std::thread([threadName, job = std::move(job)] {
    nameThisThread(threadName);
    job();
  }).detach();
}

void runAfter(double seconds, std::function<void()> job) {
  auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(usableLimit(seconds)));
  globalQueue().asyncAfter(delay, std::move(job));
}

void hangForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::chrono::steady_clock::time_point backstop(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(usableLimit(seconds) + kTimerGraceSeconds));
}

}  // namespace detail

}  // namespace vorn

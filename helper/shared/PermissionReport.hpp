#pragma once
// The permission report shared by `perm` and `request`.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "runtime/SerialQueue.hpp"
#include "vorn/core/Json.hpp"

namespace vorn {

/// The report's line: screen, accessibility, microphone, camera and the
/// holder of secure input, each checked within its own bound.
Json permissionReport();

/// Whether a test capture of the screen works: a bounded listing and a
/// bounded 16 x 16 still of the first display, under the capture lock. True
/// at once when VORN_PERM_PREFLIGHT_ONLY is exactly "1".
bool screenCaptureWorks();

/// `work` on a thread of its own named `threadName`, for at most `limit`:
/// its answer, or `fallback` when it fails or the limit comes first. The work
/// is not stopped; its late answer is dropped, so it must own what it uses.
template <class T>
T answerWithin(std::chrono::milliseconds limit, const std::string& threadName, T fallback, std::function<T()> work) {
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> future = answer->get_future();
  std::thread([answer, threadName, work = std::move(work)] {
    nameThisThread(threadName);
    try {
      answer->set_value(work());
    } catch (...) {
      answer->set_exception(std::current_exception());
    }
  }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return fallback;
  try {
    return future.get();
  } catch (...) {
    return fallback;
  }
}

}  // namespace vorn

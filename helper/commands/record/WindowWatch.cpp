#include "commands/record/WindowWatch.hpp"

#include <optional>

namespace vorn {

namespace {

template <class Query>
auto askOrNothing(Query query) -> decltype(query()) {
  try {
    return query();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

WindowProbe probeWindow(WindowServer& windows, uint32_t windowId, bool destroyed) {
  auto isIt = [windowId](const WindowListEntry& e) { return e.windowNumber && *e.windowNumber == windowId; };
  std::optional<WindowListEntry> entry = askOrNothing([&] { return windows.windowDescription(windowId); });
  if (!entry || !isIt(*entry)) {
    entry.reset();
    for (auto& e : askOrNothing([&] { return windows.windowList(); }))
      if (isIt(e)) {
        entry = std::move(e);
        break;
      }
  }
  if (!entry) return WindowProbe{false, false, false, destroyed};
  const int32_t owner = entry->ownerPID.value_or(0);
  const std::optional<int32_t> front = askOrNothing([&] { return windows.frontmostApplicationPID(); });
  return WindowProbe{true, entry->isOnscreen.value_or(false), front && *front == owner, destroyed};
}

bool WindowCloseWatcher::start(const CaptureWindow& window, int32_t pid) {
  observer_ = watch_ ? watch_(pid, window.title, window.frame,
                              [this] {
                                std::lock_guard<std::mutex> guard(lock_);
                                destroyed_ = true;
                              })
                     : nullptr;
  return observer_ != nullptr;
}

void WindowCloseWatcher::stop() { observer_.reset(); }

bool WindowCloseWatcher::destroyed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return destroyed_;
}

}  // namespace vorn

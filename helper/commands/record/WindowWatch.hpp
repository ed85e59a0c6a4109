#pragma once
// How a window take sees its window: probes of the window server's list
// (listed, on screen, its application frontmost) and the accessibility
// service's news that the window's element was destroyed.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ScreenCaptureService.hpp"
#include "WindowElementWatch.hpp"
#include "WindowServer.hpp"
#include "vorn/core/WindowLoss.hpp"

namespace vorn {

/// One look at window `windowId` in the window server's lists: its own
/// entry, else the whole list; a window in neither is not listed. A window
/// server that cannot answer lists nothing. `destroyed` is passed through.
WindowProbe probeWindow(WindowServer& windows, uint32_t windowId, bool destroyed);

/// Watches the recorded window's accessible element for its destruction.
/// `start` and `stop` run on the main thread, where the news arrives;
/// `destroyed` may be read from any thread.
class WindowCloseWatcher {
 public:
  using WatchFactory = std::function<std::unique_ptr<WindowElementWatch>(
      int32_t pid, const std::string& title, const Rect& frame, std::function<void()> onDestroyed)>;

  explicit WindowCloseWatcher(WatchFactory watch) : watch_(std::move(watch)) {}
  WindowCloseWatcher(const WindowCloseWatcher&) = delete;
  WindowCloseWatcher& operator=(const WindowCloseWatcher&) = delete;

  /// Starts watching `window` of process `pid`; false when its element was
  /// not found. The element is found by the window's title and frame.
  bool start(const CaptureWindow& window, int32_t pid);
  /// Ends the watch; `destroyed` keeps what it had heard.
  void stop();
  bool destroyed() const;

 private:
  WatchFactory watch_;
  mutable std::mutex lock_;  // guards destroyed_
  bool destroyed_ = false;
  std::unique_ptr<WindowElementWatch> observer_;  // main thread only
};

}  // namespace vorn

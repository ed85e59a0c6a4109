#pragma once
// The accessibility service's news of one window: its element is destroyed
// when the window closes, often before the window list says so. On Linux the
// elements come from AT-SPI, whose events arrive on the main thread's loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vorn/core/Geometry.hpp"

namespace vorn {

/// A watch on one window's accessible element; dropping it ends the watch.
/// Made, used and dropped on the main thread.
class WindowElementWatch {
 public:
  virtual ~WindowElementWatch() = default;
};

/// On the main thread: finds the accessible window of process `pid` that
/// shows `title` (the one nearest `frame` when several do) and calls
/// `onDestroyed`, on the main thread, once that element is destroyed or its
/// application leaves. Null when no such element is found. Each call to the
/// accessibility service waits at most `timeoutMs`. AT-SPI knows no window
/// numbers, so title and frame stand in for them.
std::unique_ptr<WindowElementWatch> watchWindowElement(int32_t pid, const std::string& title, const Rect& frame,
                                                       int timeoutMs, std::function<void()> onDestroyed);

}  // namespace vorn

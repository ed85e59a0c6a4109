#pragma once
// Running applications as the capture service names them: a process id, a
// name and an identifier, from the desktop entry the application installed
// when one matches its window, else from its window class, else from the
// process itself.
#include <cstdint>
#include <string>

#include "ScreenCaptureService.hpp"

namespace vorn::x11 {

struct WindowIdentity {
  std::string gtkApplicationId;  // _GTK_APPLICATION_ID, "" when unset
  std::string wmClass;           // WM_CLASS class
  std::string wmInstance;        // WM_CLASS instance
};

/// The application of process `pid` (above 0) that owns a window of this identity.
CaptureApplication applicationFor(int32_t pid, const WindowIdentity& identity);

/// `readlink /proc/<pid>/exe`, "" when unreadable.
std::string executablePath(int32_t pid);

}  // namespace vorn::x11

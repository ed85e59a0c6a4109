#pragma once
// The window server's own view of the screen, beside the capture service:
// the active displays with their names, and the plain window list that
// serves when the capture service cannot list windows.
//
// Every operation is bounded in time by the implementation and throws
// PlatformError (domain kCaptureErrorDomain) when the server cannot answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn/core/Geometry.hpp"

namespace vorn {

struct DisplayDescription {
  uint32_t displayID = 0;
  Rect bounds;                // global points
  double pixelScale = 1;      // pixels per point of the current mode
  bool isMain = false;
  bool isBuiltin = false;     // a laptop's own panel
  std::string localizedName;  // the monitor's own name; "" when it gives none
};

/// One entry of the window server's list; absent fields were not readable.
struct WindowListEntry {
  std::optional<int32_t> layer;
  std::optional<int32_t> ownerPID;
  std::optional<uint32_t> windowNumber;
  std::optional<Rect> bounds;
  std::optional<bool> isOnscreen;
  std::string ownerName;       // the process's name, "" when unknown
  std::string windowName;      // the title, "" when unknown
  std::string applicationName; // the running application's name, "" when unknown
  std::string bundleIdentifier;
};

class WindowServer {
 public:
  virtual ~WindowServer() = default;
  /// The active displays, in the server's order.
  virtual std::vector<DisplayDescription> activeDisplays() = 0;
  /// On-screen windows without desktop elements, front to back.
  virtual std::vector<WindowListEntry> onScreenWindowList() = 0;

  // For watching one window, twice a second: these entries carry the
  // window's number, owner, layer, bounds, title and on-screen flag, but
  // no application names (looking those up costs more than a watch may).

  /// The entry of one window, on screen or not; none when the window server
  /// does not list it.
  virtual std::optional<WindowListEntry> windowDescription(uint32_t windowNumber) = 0;
  /// Every window the server knows, on screen or not, front to back.
  virtual std::vector<WindowListEntry> windowList() = 0;
  /// The process of the frontmost application (the one owning the active
  /// window); none when no window is active or its owner is unknown.
  virtual std::optional<int32_t> frontmostApplicationPID() = 0;
};

/// The window server of this session (X11 today). Lives for the whole process.
WindowServer& windowServer();

}  // namespace vorn

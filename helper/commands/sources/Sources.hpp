#pragma once
// What can be recorded: displays, windows, cameras and microphones, and the
// display functions that the recorder shares.
#include <cstdint>
#include <string>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "WindowServer.hpp"
#include "vorn/core/Geometry.hpp"
#include "vorn/core/Json.hpp"

namespace vorn {

struct DisplayInfo {
  uint32_t id = 0;
  std::string name;
  Rect bounds;  // global points
  double scale = 1;
  bool main = false;
};

/// The user-visible name of a display.
std::string displayName(uint32_t id);
/// Every active display, in the window server's order; none when it cannot
/// be asked.
std::vector<DisplayInfo> activeDisplays();
/// The display that holds the rectangle's centre, else the main display,
/// else the first; null with no displays.
const DisplayInfo* displayContaining(const Rect& rect, const std::vector<DisplayInfo>& displays);

/// Window objects from the capture service, or from the window server's list
/// (with a message on standard error) when the service fails.
Json windowSources(const std::vector<DisplayInfo>& displays);

// ---- the rules, apart from the services, for tests ----

/// The name of display `id` among the window server's `screens`: its own
/// name, else "Built-in Display" for a laptop's panel, else "Display <id>".
std::string displayNameAmong(uint32_t id, const std::vector<DisplayDescription>& screens);
std::vector<DisplayInfo> displayInfos(const std::vector<DisplayDescription>& screens);
Json displayJSON(const DisplayInfo& display);
/// Applications whose windows are never listed.
bool isExcludedBundle(const std::string& bundleIdentifier);
/// The listable windows of the capture service's content, in its order.
Json contentWindowSources(const ShareableContent& content, const std::vector<DisplayInfo>& displays, int32_t selfPid);
/// The listable windows of the window server's list, in its order.
Json listWindowSources(const std::vector<WindowListEntry>& entries, const std::vector<DisplayInfo>& displays,
                       int32_t selfPid);

}  // namespace vorn

#pragma once
// The displays as `sources` lists them and `record` resolves its target
// against them: their names, bounds and the main one.
#include <cstdint>
#include <string>
#include <vector>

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

// ---- the rules, apart from the services, for tests ----

/// The name of display `id` among the window server's `screens`: its own
/// name, else "Built-in Display" for a laptop's panel, else "Display <id>".
std::string displayNameAmong(uint32_t id, const std::vector<DisplayDescription>& screens);
std::vector<DisplayInfo> displayInfos(const std::vector<DisplayDescription>& screens);
Json displayJSON(const DisplayInfo& display);

}  // namespace vorn

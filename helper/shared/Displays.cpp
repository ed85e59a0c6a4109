#include "shared/Displays.hpp"

#include "frontend/Output.hpp"

namespace vorn {

std::string displayNameAmong(uint32_t id, const std::vector<DisplayDescription>& screens) {
  for (const auto& s : screens)
    if (s.displayID == id && !s.localizedName.empty()) return s.localizedName;
  for (const auto& s : screens)
    if (s.displayID == id && s.isBuiltin) return "Built-in Display";
  return "Display " + std::to_string(id);
}

std::vector<DisplayInfo> displayInfos(const std::vector<DisplayDescription>& screens) {
  std::vector<DisplayInfo> out;
  out.reserve(screens.size());
  for (const auto& s : screens) {
    DisplayInfo d;
    d.id = s.displayID;
    d.name = displayNameAmong(s.displayID, screens);
    d.bounds = s.bounds;
    d.scale = s.pixelScale > 0 ? s.pixelScale : 1;
    d.main = s.isMain;
    out.push_back(std::move(d));
  }
  return out;
}

namespace {
std::vector<DisplayDescription> screensOrNone() {
  try {
    return windowServer().activeDisplays();
  } catch (const std::exception&) {
    return {};  // no window server to ask: no displays
  }
}
}  // namespace

std::string displayName(uint32_t id) { return displayNameAmong(id, screensOrNone()); }

std::vector<DisplayInfo> activeDisplays() { return displayInfos(screensOrNone()); }

const DisplayInfo* displayContaining(const Rect& rect, const std::vector<DisplayInfo>& displays) {
  const double cx = rect.minX() + rect.width() / 2, cy = rect.minY() + rect.height() / 2;
  for (const auto& d : displays) {
    const Rect& b = d.bounds;
    if (cx >= b.minX() && cx < b.maxX() && cy >= b.minY() && cy < b.maxY()) return &d;
  }
  for (const auto& d : displays)
    if (d.main) return &d;
  return displays.empty() ? nullptr : &displays.front();
}

Json displayJSON(const DisplayInfo& display) {
  Json o = rectJSON(display.bounds);
  o["id"] = display.id;
  o["name"] = display.name;
  o["scale"] = display.scale;
  o["main"] = display.main;
  return o;
}

}  // namespace vorn

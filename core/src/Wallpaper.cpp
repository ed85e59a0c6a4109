#include "vorn/core/Wallpaper.hpp"

namespace vorn {

namespace {

/// Whether two rectangles share some area. Rectangles that only touch along
/// an edge do not: the desktop-picture window of the display beside the main
/// one touches it, and must not be taken for the main one's.
bool overlaps(const Rect& a, const Rect& b) {
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

bool isDesktopPicture(const WallpaperWindow& w) {
  return w.bundleId && *w.bundleId == wallpaperOwnerBundleId &&
         std::string_view(w.title ? *w.title : std::string()).starts_with(wallpaperTitlePrefix);
}

}  // namespace

WallpaperPick pickWallpaperWindow(uint32_t mainDisplayId, std::span<const WallpaperDisplay> displays,
                                  std::span<const WallpaperWindow> windows) {
  if (displays.empty()) return WallpaperPickFailure::noDisplay;
  std::size_t display = 0;
  for (std::size_t i = 0; i < displays.size(); ++i)
    if (displays[i].id == mainDisplayId) {
      display = i;
      break;
    }

  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (!isDesktopPicture(windows[i])) continue;
    if (overlaps(windows[i].frame, displays[display].frame)) return WallpaperChoice{display, i};
    if (!first) first = i;
  }
  if (!first) return WallpaperPickFailure::noCandidateWindow;
  return WallpaperChoice{display, *first};
}

std::string wallpaperPickMessage(WallpaperPickFailure failure) {
  switch (failure) {
    case WallpaperPickFailure::noDisplay: return "No display to read the wallpaper from.";
    case WallpaperPickFailure::noCandidateWindow: return "macOS did not show the desktop picture.";
  }
  return {};
}

}  // namespace vorn

#include "vorn/core/Wallpaper.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {

void PrintTo(const WallpaperPick& p, std::ostream* os) {
  if (const auto* c = std::get_if<WallpaperChoice>(&p))
    *os << "display " << c->display << ", window " << c->window;
  else
    *os << "failure " << static_cast<int>(std::get<WallpaperPickFailure>(p));
}

namespace {

const std::string kDock = "com.apple.dock";
const Rect kLeft{0, 0, 1920, 1080};
const Rect kRight{1920, 0, 2560, 1440};

WallpaperWindow dockWindow(std::optional<std::string> title, Rect frame) {
  return {kDock, std::move(title), frame};
}

TEST(Wallpaper, Picks) {
  const std::vector<WallpaperDisplay> twoDisplays{{1, kLeft}, {2, kRight}};
  struct Case {
    const char* what;
    uint32_t main;
    std::vector<WallpaperDisplay> displays;
    std::vector<WallpaperWindow> windows;
    WallpaperPick want;
  };
  const Case cases[] = {
      {"main display's window; the left one only touches it", 2, twoDisplays,
       {dockWindow("Wallpaper-1", kLeft), dockWindow("Wallpaper-2", kRight)}, WallpaperChoice{1, 1}},
      {"unknown main display: the first", 9, twoDisplays,
       {dockWindow("Wallpaper-2", kRight), dockWindow("Wallpaper-1", kLeft)}, WallpaperChoice{0, 1}},
      {"none meets the display: the first candidate", 1, twoDisplays,
       {{std::string("org.gnome.Shell"), std::string("Wallpaper"), kLeft},
        dockWindow("Wallpaper-x", Rect{5000, 0, 100, 100}), dockWindow("Wallpaper-y", Rect{6000, 0, 10, 10})},
       WallpaperChoice{0, 1}},
      {"touching only: the first candidate", 2, twoDisplays,
       {dockWindow("Wallpaper-1", kLeft)}, WallpaperChoice{1, 0}},
      {"partial overlap meets", 1, twoDisplays,
       {dockWindow("Wallpaper-2", kRight), dockWindow("Wallpaper-x", Rect{1900, 10, 100, 100})},
       WallpaperChoice{0, 1}},
      {"a rectangle of negative size is read from its far corner", 1, twoDisplays,
       {dockWindow("Wallpaper-2", kRight), dockWindow("Wallpaper-x", Rect{100, 100, -50, -50})},
       WallpaperChoice{0, 1}},
      {"no displays", 1, {}, {dockWindow("Wallpaper", kLeft)}, WallpaperPickFailure::noDisplay},
      {"no windows", 1, twoDisplays, {}, WallpaperPickFailure::noCandidateWindow},
      {"prefix is exact and case-sensitive", 1, twoDisplays,
       {dockWindow("wallpaper", kLeft), dockWindow("Desktop Wallpaper", kLeft),
        dockWindow(std::nullopt, kLeft), dockWindow("", kLeft)},
       WallpaperPickFailure::noCandidateWindow},
      {"other owners are not candidates", 1, twoDisplays,
       {{std::nullopt, std::string("Wallpaper"), kLeft},
        {std::string("com.apple.dock.extra"), std::string("Wallpaper"), kLeft},
        {std::string("COM.APPLE.DOCK"), std::string("Wallpaper"), kLeft}},
       WallpaperPickFailure::noCandidateWindow},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pickWallpaperWindow(c.main, c.displays, c.windows), c.want) << c.what;
}

TEST(Wallpaper, Messages) {
  EXPECT_EQ(wallpaperPickMessage(WallpaperPickFailure::noDisplay),
            "No display to read the wallpaper from.");
  EXPECT_EQ(wallpaperPickMessage(WallpaperPickFailure::noCandidateWindow),
            "macOS did not show the desktop picture.");
}

}  // namespace
}  // namespace vorn

#pragma once
// Which window shows the desktop picture of the main display, when the
// picture is taken from the screen rather than from its file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vorn/core/Geometry.hpp"

namespace vorn {

struct WallpaperDisplay {
  uint32_t id = 0;
  Rect frame;  // points
};

struct WallpaperWindow {
  std::optional<std::string> bundleId;  // of the owning application, when it has one
  std::optional<std::string> title;
  Rect frame;  // points
};

/// The owner and title prefix that mark a desktop-picture window; the screen
/// capture layer names the window it draws the desktop picture in this way.
inline constexpr std::string_view wallpaperOwnerBundleId = "com.apple.dock";
inline constexpr std::string_view wallpaperTitlePrefix = "Wallpaper";

/// Positions of the chosen display and window in the lists given.
struct WallpaperChoice {
  std::size_t display = 0;
  std::size_t window = 0;
  bool operator==(const WallpaperChoice&) const = default;
};

enum class WallpaperPickFailure { noDisplay, noCandidateWindow };

using WallpaperPick = std::variant<WallpaperChoice, WallpaperPickFailure>;

/// The main display (else the first), and the first desktop-picture window
/// that overlaps it (else the first desktop-picture window). Lists in the
/// capture service's order.
WallpaperPick pickWallpaperWindow(uint32_t mainDisplayId, std::span<const WallpaperDisplay> displays,
                                  std::span<const WallpaperWindow> windows);

/// The message for a failed pick.
std::string wallpaperPickMessage(WallpaperPickFailure failure);

}  // namespace vorn

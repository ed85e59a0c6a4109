#pragma once
// The two ways of the wallpaper command, apart from its entry point.
#include <cstdint>
#include <optional>
#include <vector>

#include "DesktopPicture.hpp"
#include "vorn/core/Wallpaper.hpp"

namespace vorn {

/// The desktop picture file, decoded with both sides at most `maxWidth`;
/// nothing when the settings name no file or it cannot be decoded.
std::optional<StillImage> decodeConfiguredPicture(DesktopPicture& picture, int64_t maxWidth);

/// The desktop-picture surfaces as windows for `pickWallpaperWindow`.
std::vector<WallpaperWindow> wallpaperWindows(const std::vector<DesktopPictureSurface>& surfaces);

/// The desktop picture of the main display taken from the display server,
/// at most `maxWidth` wide, under the capture lock. Throws HelperError.
StillImage wallpaperWindowStill(int64_t maxWidth);

}  // namespace vorn

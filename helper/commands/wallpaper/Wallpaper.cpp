// wallpaper: a JPEG of the desktop picture. The picture file the desktop's
// settings name is decoded reduced when it can be; otherwise the picture is
// taken from the display server's desktop-picture surface.
#include "commands/wallpaper/Wallpaper.hpp"

#include <variant>
#include <vector>

#include "DesktopPicture.hpp"
#include "ScreenCaptureService.hpp"
#include "WindowServer.hpp"
#include "commands/Commands.hpp"
#include "imaging/ImageFiles.hpp"
#include "runtime/CaptureLock.hpp"
#include "runtime/ScreenAccess.hpp"
#include "runtime/ShareableContent.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/Stills.hpp"
#include "vorn/core/Wallpaper.hpp"

namespace vorn {

namespace {

constexpr const char* kWallpaperLabel = "The wallpaper";
// Bounds of the capture way: the content list and the capture each get as
// long as the other still commands give theirs.
constexpr double kListingSeconds = 8;
constexpr double kCaptureSeconds = 8;

// The display server's main display, or 0 (which matches none, so the first
// display is taken) when it cannot say.
uint32_t mainDisplayID() {
  try {
    for (const DisplayDescription& d : windowServer().activeDisplays())
      if (d.isMain) return d.displayID;
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace

std::vector<WallpaperWindow> wallpaperWindows(const std::vector<DesktopPictureSurface>& surfaces) {
  // The surfaces the display server draws the desktop picture on are by
  // definition desktop-picture windows; name them so for the shared choice.
  std::vector<WallpaperWindow> windows;
  for (const DesktopPictureSurface& s : surfaces)
    windows.push_back({std::string(wallpaperOwnerBundleId), std::string(wallpaperTitlePrefix), s.frame});
  return windows;
}

std::optional<StillImage> decodeConfiguredPicture(DesktopPicture& picture, int64_t maxWidth) {
  auto file = picture.configuredFile();
  if (!file) return std::nullopt;
  return decodeStill(*file, maxWidth);
}

StillImage wallpaperWindowStill(int64_t maxWidth) {
  CaptureLockHold hold;
  ShareableContent content = ScreenAccess::shareableContent(false, kListingSeconds);

  std::vector<WallpaperDisplay> displays;
  for (const CaptureDisplay& d : content.displays) displays.push_back({d.displayID, d.frame});
  std::vector<CaptureDisplay> captureDisplays = content.displays;

  // The surface listing and the capture both talk to the display server, so
  // both run under the one time limit of the capture.
  auto work = [maxWidth, displays, captureDisplays]() -> StillImage {
    uint32_t mainId = mainDisplayID();
    DesktopPicture& picture = desktopPicture();
    std::vector<DesktopPictureSurface> surfaces = picture.surfaces();
    std::vector<WallpaperWindow> windows = wallpaperWindows(surfaces);
    WallpaperPick pick = pickWallpaperWindow(mainId, displays, windows);
    if (auto* failure = std::get_if<WallpaperPickFailure>(&pick)) throw HelperError(wallpaperPickMessage(*failure));
    const auto& choice = std::get<WallpaperChoice>(pick);
    const WallpaperDisplay& display = displays[choice.display];
    double scale = screenCaptureService().pointPixelScale(
        ContentFilter::displayExcludingWindows(captureDisplays[choice.display]));
    PixelSize size = stillCaptureSize(display.frame.width(), display.frame.height(), scale, maxWidth);
    return picture.capture(surfaces[choice.window], display.frame, size.w, size.h);
  };
  StillImage image;
  try {
    image = ScreenAccess::bounded<StillImage>(kCaptureSeconds, kWallpaperLabel, work);
  } catch (const std::exception& e) {
    throw HelperError(ScreenAccess::explain(e, kWallpaperLabel));
  }
  hold.release();
  return image;
}

Json wallpaper(const std::string& outPath, int64_t maxWidth) {
  auto result = [&](const StillImage& image, const char* source) {
    return Json{{"ok", true}, {"path", outPath}, {"width", image.width}, {"height", image.height}, {"source", source}};
  };
  if (auto image = decodeConfiguredPicture(desktopPicture(), maxWidth)) {
    writeJPEG(*image, outPath);  // a failure here is the answer: no second try by capture
    return result(*image, "file");
  }
  StillImage image = wallpaperWindowStill(maxWidth);
  writeJPEG(image, outPath);
  return result(image, "screen");
}

}  // namespace vorn

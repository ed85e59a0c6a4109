#include <string>

#include "ScreenCaptureService.hpp"
#include "commands/Commands.hpp"
#include "imaging/ImageFiles.hpp"
#include "runtime/CaptureLock.hpp"
#include "runtime/ScreenAccess.hpp"
#include "runtime/ShareableContent.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/Stills.hpp"

namespace vorn {
namespace {
constexpr const char* kLabel = "The thumbnail";
// Limits of the listing and of the capture, each on its own.
constexpr double kListingSeconds = 8;
constexpr double kCaptureSeconds = 8;
}  // namespace

void thumbnail(const std::string& kind, uint32_t id, const std::string& outPath, int64_t maxWidth) {
  // Held through the listing, the capture and the writing of the file.
  CaptureLockHold hold;
  const ShareableContent content = ScreenAccess::shareableContent(false, kListingSeconds);

  ContentFilter filter;
  if (kind == "display") {
    const CaptureDisplay* found = nullptr;
    for (const auto& d : content.displays)
      if (d.displayID == id) {
        found = &d;
        break;
      }
    if (!found) throw HelperError("No display with id " + std::to_string(id) + ".");
    filter = ContentFilter::displayExcludingWindows(*found);
  } else if (kind == "window") {
    const CaptureWindow* found = nullptr;
    for (const auto& w : content.windows)
      if (w.windowID == id) {
        found = &w;
        break;
      }
    if (!found) throw HelperError("No window with id " + std::to_string(id) + " (it may have closed).");
    filter = ContentFilter::desktopIndependentWindow(*found);
  } else {
    throw HelperError("thumbnail takes display or window, not \"" + kind + "\".");
  }

  ScreenCaptureService& service = screenCaptureService();
  const auto scale = static_cast<float>(service.pointPixelScale(filter));
  const PixelSize size = stillCaptureSize(filter.frame().width(), filter.frame().height(), scale, maxWidth);
  StillConfiguration configuration;
  configuration.width = size.w;
  configuration.height = size.h;
  configuration.showsCursor = false;
  configuration.ignoreShadowsSingleWindow = true;

  StillImage image;
  try {
    image = ScreenAccess::bounded<StillImage>(kCaptureSeconds, kLabel, [&service, filter, configuration] {
      return service.captureStill(filter, configuration);
    });
  } catch (const std::exception& error) {
    throw HelperError(ScreenAccess::explain(error, kLabel));
  }
  writePNG(image, outPath);
}

}  // namespace vorn

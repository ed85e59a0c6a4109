// The permission report of `perm` and `request`. Linux keeps no permission
// records for screen capture, accessibility, audio or cameras, so every key is
// tested against the component itself (see Permissions.hpp of the platform).
#include "shared/PermissionReport.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "Permissions.hpp"
#include "ScreenCaptureService.hpp"
#include "runtime/CaptureLock.hpp"
#include "runtime/ScreenAccess.hpp"
#include "runtime/ShareableContent.hpp"
#include "vorn/core/ProcessName.hpp"

namespace vorn {

namespace {

// Bounds of the screen test: a working capture answers well within them.
constexpr double kScreenListingSeconds = 3;
constexpr double kScreenStillSeconds = 3;
constexpr int64_t kScreenStillSide = 16;
// A request may wait for the person at the desktop's share dialog.
constexpr double kScreenRequestSeconds = 60;

// Bounds of the other checks: each is a local round trip (a bus, the audio
// server, a device node) that takes milliseconds when it works at all.
constexpr std::chrono::milliseconds kAccessibilityLimit{3000};
constexpr std::chrono::milliseconds kMicrophoneLimit{3000};
constexpr std::chrono::milliseconds kCameraLimit{2000};

// X11 has no secure keyboard input, so nothing ever holds it.
std::optional<SecureInputHolder> secureInputHolderNow() { return std::nullopt; }

}  // namespace

namespace {

/// A bounded listing and a bounded 16 x 16 still of the first display, under
/// the capture lock; the still may ask the user (`mayAsk`) within `stillSeconds`.
bool testCapture(bool mayAsk, double stillSeconds) {
  CaptureLockHold hold;
  ShareableContent content;
  try {
    content = ScreenAccess::shareableContent(true, kScreenListingSeconds);
  } catch (const std::exception&) {
    return false;
  }
  if (content.displays.empty()) return false;

  StillConfiguration configuration;
  configuration.width = kScreenStillSide;
  configuration.height = kScreenStillSide;
  configuration.showsCursor = false;
  configuration.mayAsk = mayAsk;
  ContentFilter filter = ContentFilter::displayExcludingWindows(content.displays.front());
  try {
    StillImage image = ScreenAccess::bounded<StillImage>(stillSeconds, "The screen check", [filter, configuration] {
      return screenCaptureService().captureStill(filter, configuration);
    });
    return image.width > 0 && image.height > 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool screenCaptureWorks() {
  const char* preflight = std::getenv("VORN_PERM_PREFLIGHT_ONLY");
  if (preflight && std::string_view(preflight) == "1") return true;
  return testCapture(false, kScreenStillSeconds);
}

void requestScreenCapture() {
  if (!screenCaptureWorks()) testCapture(true, kScreenRequestSeconds);
}

Json permissionReport() {
  Json report = Json::object();
  report["screen"] = screenCaptureWorks();
  report["accessibility"] =
      answerWithin<bool>(kAccessibilityLimit, "vorn.perm.ax", false, [] { return accessibilityTrusted(false); });
  report["microphone"] = authorizationWord(answerWithin<Authorization>(
      kMicrophoneLimit, "vorn.perm.mic", Authorization::undetermined, [] { return microphoneAuthorization(); }));
  report["camera"] = authorizationWord(answerWithin<Authorization>(
      kCameraLimit, "vorn.perm.camera", Authorization::undetermined, [] { return cameraAuthorization(); }));
  auto holder = secureInputHolderNow();
  report["secureInput"] = holder ? secureInputJSON(*holder) : Json(nullptr);
  return report;
}

}  // namespace vorn

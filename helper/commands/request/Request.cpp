// request: asks for one permission as far as the session allows, then prints
// the report. Linux has no settings URLs, and no permission prompts but a
// Wayland desktop's share dialog, so where macOS would prompt or open a
// settings pane nothing else is shown or run.
#include "Permissions.hpp"
#include "commands/Commands.hpp"
#include "shared/PermissionReport.hpp"
#include "frontend/Output.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {

namespace {
// Starting the accessibility bus through the session bus can take a moment
// (the launcher starts its own bus daemon and registry).
constexpr std::chrono::milliseconds kStartAccessibilityLimit{5000};
}  // namespace

void requestPermission(const std::string& kind) {
  if (kind == "accessibility") {
    // The one thing the session can grant on request: the session bus starts
    // the accessibility bus when asked for its address.
    answerWithin<bool>(kStartAccessibilityLimit, "vorn.perm.ax", false, [] { return accessibilityTrusted(true); });
  } else if (kind == "screen") {
    // A Wayland desktop shows its share dialog; an X server has nothing to ask.
    requestScreenCapture();
  } else if (kind != "microphone" && kind != "camera") {
    throw HelperError("Unknown permission \"" + kind + "\": use screen, accessibility, microphone or camera.");
  }
  // The audio server and camera devices have no prompt: their state is
  // whatever the report finds.
  out(permissionReport());
}

}  // namespace vorn

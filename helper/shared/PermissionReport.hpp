#pragma once
// The permission report shared by `perm` and `request`.
#include <chrono>
#include <string>

#include "runtime/Bounded.hpp"
#include "vorn/core/Json.hpp"

namespace vorn {

/// The report's line: screen, accessibility, microphone, camera and the
/// holder of secure input, each checked within its own bound.
Json permissionReport();

/// Whether a test capture of the screen works: a bounded listing and a
/// bounded 16 x 16 still of the first display, under the capture lock,
/// never asking the user (a Wayland desktop's dialog). True at once when
/// VORN_PERM_PREFLIGHT_ONLY is exactly "1".
bool screenCaptureWorks();

/// When the test capture does not work, the same still again, this time
/// letting the desktop ask the user (its share dialog, whose answer a
/// Wayland session keeps for later captures), waiting up to a minute.
void requestScreenCapture();

}  // namespace vorn

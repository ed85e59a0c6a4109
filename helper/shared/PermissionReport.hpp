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
/// bounded 16 x 16 still of the first display, under the capture lock. True
/// at once when VORN_PERM_PREFLIGHT_ONLY is exactly "1".
bool screenCaptureWorks();

}  // namespace vorn

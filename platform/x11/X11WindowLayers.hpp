#pragma once
// The layer an X11 window is listed in, from its EWMH window types.
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::x11 {

/// EWMH window types, by their atom names' suffixes.
enum class WindowKind { normal, dialog, utility, desktop, dock, toolbar, menu, splash, tooltip, notification, dnd };

/// The kind of the first type in `typeNames` (full atom names, in the
/// window's order of preference) that is known; a window without one is a
/// dialog when it is transient for another window, else a normal window.
WindowKind windowKind(const std::vector<std::string>& typeNames, bool transient);

/// The layer a window is listed in: 0 for ordinary application windows
/// (normal, dialog, utility), other values for the rest, ordered the way
/// such windows stack (desktop below everything, menus and tooltips above).
int32_t windowLayer(WindowKind kind, bool overrideRedirect);

}  // namespace vorn::x11

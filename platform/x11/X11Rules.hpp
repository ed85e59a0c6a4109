#pragma once
// Small rules of the X11 capture that need no server: monitor names from
// EDID, window layers from EWMH window types, desktop entry files. Kept
// apart so that they can be tested with plain bytes and strings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/core/Geometry.hpp"

namespace vorn::x11 {

/// A rectangle of whole pixels.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool operator==(const PixelRect&) const = default;
};

PixelRect intersect(const PixelRect& a, const PixelRect& b);

/// Whole pixels covering a rectangle in points (one point is one pixel here).
PixelRect covering(const Rect& r);

/// The part of `content` that `sourceRect` (relative to the content's top
/// left) selects; all of it when there is no source rectangle.
PixelRect applySourceRect(const PixelRect& content, const std::optional<Rect>& sourceRect);

/// Whether the union of `painted` covers every pixel of the union of `needed`.
bool regionCovers(const std::vector<PixelRect>& painted, const std::vector<PixelRect>& needed);

/// The monitor name stored in an EDID block (display descriptor 0xFC), or
/// none when the block carries none or is not an EDID.
std::optional<std::string> edidMonitorName(const uint8_t* data, size_t size);

/// Whether a RandR output name is a laptop's own panel (eDP, LVDS, DSI).
bool isBuiltinOutputName(std::string_view outputName);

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

/// The fields of a desktop entry file that name an application.
struct DesktopEntryFields {
  std::string name;  // Name, localised for `locale` when the file has it
  std::string startupWMClass;
};

/// Reads the [Desktop Entry] group. `locale` is a POSIX locale name such as
/// "de_DE.UTF-8" ("" or "C" for none).
DesktopEntryFields parseDesktopEntry(std::string_view text, std::string_view locale);

/// A desktop entry id from a file path below an applications directory:
/// "kde/foo.desktop" gives "kde-foo".
std::string desktopEntryId(std::string_view relativePath);

}  // namespace vorn::x11

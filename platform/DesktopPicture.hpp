#pragma once
// The desktop picture as the session shows it: the picture file its settings
// name, and the surfaces the display server draws it on, which can be
// captured when the file cannot be read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "vorn/core/Geometry.hpp"

namespace vorn {

/// A surface that shows the desktop picture (on X11 the root window's
/// background pixmap), in global points.
struct DesktopPictureSurface {
  uint32_t id = 0;
  Rect frame;
};

class DesktopPicture {
 public:
  virtual ~DesktopPicture() = default;
  /// The picture file the desktop is configured with, or none. Never throws;
  /// the file itself is not checked.
  virtual std::optional<std::string> configuredFile() = 0;
  /// The surfaces showing the desktop picture now; empty when the display
  /// server has none. Throws PlatformError when the server cannot answer.
  virtual std::vector<DesktopPictureSurface> surfaces() = 0;
  /// The part `area` (global points) of a surface, scaled to exactly
  /// `width` x `height`; what the surface does not cover is black. Throws
  /// PlatformError. Blocks until the server answers: callers bound it.
  virtual StillImage capture(const DesktopPictureSurface& surface, const Rect& area, int64_t width,
                             int64_t height) = 0;
};

/// The desktop picture of this session. Lives for the whole process.
DesktopPicture& desktopPicture();

}  // namespace vorn

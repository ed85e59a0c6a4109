#pragma once
// Pictures of a screen cast of the desktop portal: the portal session (its
// grant restored from the kept token, else asked for in the desktop's
// dialog, and the new token kept), a pw_stream on the portal's PipeWire
// connection targeted at the cast's node, raw B G R X/A or R G B X/A in
// shared memory with header, crop, damage and cursor metadata. Each picture
// is cropped to the stream's crop rectangle and to the part asked for.
//
// A stream's pictures are converted once into NV12 of the configured size
// (the converter's own frame, no allocation per picture) and handed to the
// screen output on the PipeWire loop's thread, "vorn.portal.cast". The
// stream ending (the user stopped sharing, the monitor went away, the
// compositor or the portal ended) is reported once through `onStopped`.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "ScreenCaptureService.hpp"
#include "wayland/PortalScreenCast.hpp"
#include "wayland/RestoreTokens.hpp"

namespace vorn::wayland {

/// What a cast shows and which part of it is wanted.
struct CastTarget {
  CastSourceKind kind = CastSourceKind::monitor;
  /// The monitor asked for, in global logical points (monitor casts): a
  /// restored grant of another monitor is not taken for it.
  std::optional<Rect> display;
  /// The part wanted, in points relative to the content's top left.
  std::optional<Rect> sourceRect;
};

/// Whether what a portal session shares is what `target` asks for: a grant
/// of another kind of source (a window for a display, or the other way
/// round), or of another monitor, is not taken for it. What the portal does
/// not tell is taken as asked.
bool castShows(const PortalCast& cast, const CastTarget& target);

/// The pixel rectangle of a `pixelW` × `pixelH` picture that a part given in
/// points shows, the whole picture being `pointW` points wide (the scale of
/// a monitor that shows more pixels than points); clipped to the picture,
/// even-sized where the picture allows. The whole picture without a part.
struct PixelArea {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelArea&) const = default;
};
PixelArea pixelAreaOf(const std::optional<Rect>& part, double pointW, int pixelW, int pixelH);

/// The part of a `pixelW` × `pixelH` buffer of a cast that holds its
/// picture, from the buffer's crop rectangle (none when the buffer carries
/// no crop): the crop clamped to the buffer (a window at the top left of a
/// buffer of its monitor's size, as GNOME sends them), else the whole
/// buffer. An empty crop of a window cast is no picture at all (the window
/// is gone or hidden, and the rest of the buffer is not the window); a
/// monitor cast's empty crop means the whole buffer.
std::optional<PixelArea> castPictureArea(const std::optional<PixelArea>& crop, int pixelW, int pixelH,
                                         bool windowCast);

/// A stream, not started. Throws PlatformError for a configuration it cannot
/// serve. Its handlers run on the PipeWire loop's thread and may call
/// stop(), but must not destroy the stream.
std::unique_ptr<CaptureStream> makePortalStream(const CastTarget& target, const StreamConfiguration& configuration,
                                                std::function<void(const std::exception_ptr&)> onStopped);

/// One picture of the target, scaled to the configured size, within
/// `limit`. Throws PlatformError.
StillImage capturePortalStill(const CastTarget& target, const StillConfiguration& configuration,
                              std::chrono::milliseconds limit);

/// The size in pixels (`w` × `h`) of the first picture a cast of `target`
/// sends, cropped as it arrives (a window's own size), the cast opened with
/// the kept grant or the desktop's dialog, within `limit`. Throws
/// PlatformError.
PixelArea firstPictureSize(const CastTarget& target, std::chrono::milliseconds limit);

}  // namespace vorn::wayland

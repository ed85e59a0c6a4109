#pragma once
// The pointer of a Wayland session, as the screen casts see it. No
// application is told where the pointer is, but a cast in the compositor's
// metadata cursor mode carries the pointer's position with every buffer, in
// the stream's pixels. A running cast maps that position onto the desktop
// and publishes it; the session's input tap (`makeCastPointerTap`) hands the
// positions to its handler as moves, on the tap's own thread.
//
// Publishing runs in the cast's PipeWire callback: it copies the position
// and its time into a ring made once for the process and wakes the tap,
// never waiting and never allocating. Nothing is kept while no tap listens.
#include <cstdint>
#include <memory>
#include <optional>

#include "InputTap.hpp"
#include "wayland/BusKeys.hpp"
#include "vorn/core/Geometry.hpp"

namespace vorn::wayland {

/// Where a cast's buffer lies on the desktop.
struct CastPlacement {
  /// The monitor the cast shows, in global points. Absent for a window's
  /// cast: the compositor tells the pointer relative to the window, and
  /// nobody tells where the window is.
  std::optional<Rect> display;
  /// The part of the buffer that holds the picture (its crop), in pixels.
  int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
};

/// The pointer's place on the desktop from its place in a cast's buffer
/// (pixels of the buffer, the crop included); absent when the cast cannot
/// say (a window's cast) or the pointer lies outside the picture.
std::optional<ScreenPoint> desktopPointOf(double bufferX, double bufferY, const CastPlacement& placement);

/// When the pointer was where a buffer shows it: the buffer's own time
/// (`ptsNs`, 0 when it has none) where it is a time of the host clock
/// shortly before the buffer arrived at `arrivalNs`, else the arrival.
uint64_t castPointerTimeNs(uint64_t arrivalNs, uint64_t ptsNs);

/// Whether the casts carry the pointer's place: the desktop offered the
/// metadata cursor mode to the last cast started (GNOME does; the wlroots
/// portal does not, and nothing else tells an application where the pointer
/// is there). Set as a cast starts; false before any.
void setCastsTellPointer(bool tell);
bool castsTellPointer();

/// Any thread, never blocks nor allocates: the pointer is at `at` (global
/// points) at `hostNs`. Dropped while no tap listens, or when the tap is
/// far behind.
void publishCastPointer(ScreenPoint at, uint64_t hostNs);

/// Any thread, never blocks nor allocates: a key the bus told of. Dropped
/// while no tap listens, or when the tap is far behind.
void publishBusKey(const BusKey& key);

/// A tap of the positions the casts publish as moves and, with `keys`
/// (started and stopped with the tap), of the keys published, on its thread
/// "vorn.eventtap". One listens at a time.
std::unique_ptr<InputTap> makeCastPointerTap(std::unique_ptr<KeySource> keys = nullptr);

}  // namespace vorn::wayland

#pragma once
// What a capture stream's back ends share: the stream's own X connection,
// the damage reports that say when the captured part changed, the grabber
// and the NV12 converter, and the tick that turns them into a frame. Each
// back end (X11DisplayCapture, X11WindowCapture) says which part it watches,
// how it follows the server's changes and how it takes its picture.
#include <xcb/damage.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "video/Nv12Converter.hpp"
#include "x11/X11Capture.hpp"
#include "x11/X11StreamRules.hpp"
#include "x11/X11Windows.hpp"
#include "x11/XConnection.hpp"

namespace vorn::x11 {

/// The bytes of a BGRX picture of the rectangle's size.
inline size_t bytesOf(const PixelRect& r) { return static_cast<size_t>(r.w) * static_cast<size_t>(r.h) * 4; }

/// A void request whose error is wanted now: true when the server took it.
bool accepted(xcb_connection_t* c, xcb_void_cookie_t cookie);

/// Everything one capture thread works with. Built, and able to fail, on the
/// thread that starts the stream; afterwards used by the capture thread only.
class StreamCapture {
 public:
  virtual ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  /// When the tick runs, when the next one is due and when the consumer
  /// uses the next picture (0: not known), for the timing to decide whether
  /// a change is left to the next tick.
  struct When {
    uint64_t now = 0, nextTick = 0, use = 0;
  };
  /// Reads what the server reported since the last tick, then takes a
  /// picture when the captured part changed: `complete` with the planes set,
  /// else `idle` without them. When `timing` leaves a change to the next
  /// tick, none (nothing to deliver). Throws PlatformError when the stream
  /// must end.
  std::optional<ScreenFrame> tick(PictureTiming* timing, const When& when);

  /// The connection's socket, cut by stop() when a tick hangs.
  int socket() const { return xcb_get_file_descriptor(x_.get()); }

 protected:
  /// Connects and learns whether the server reports damage. The back end's
  /// constructor does the rest of the setup and then calls finishSetup().
  explicit StreamCapture(const StreamConfiguration& config);
  /// Waits until the server has taken the setup's requests.
  void finishSetup();

  /// An event that is neither an error nor a damage report.
  virtual void onEvent(uint8_t type, const xcb_generic_event_t* event) = 0;
  /// Follows what the events told (a moved window, a changed monitor) before
  /// the damage is looked at.
  virtual void follow() = 0;
  /// The part of the damaged drawable that is captured.
  virtual PixelRect watched() const = 0;
  /// Takes the picture into the converter, reading at least `changed`;
  /// false when there is none to deliver.
  virtual bool takePicture(const PixelRect& changed) = 0;

  /// The rows of `part` to read again when `changed` (same coordinates) changed.
  RowSpan rowsToRead(const PixelRect& part, const PixelRect& changed) const;
  /// A grabber for pictures of up to `bytes`, remade only when they grow.
  void reserveGrabber(size_t bytes);

  XConnection x_;
  Atoms atoms_;
  Nv12Converter converter_;
  std::unique_ptr<ImageGrabber> grabber_;
  const std::optional<Rect> sourceRect_;

  bool hasDamage_ = false;
  xcb_damage_damage_t damage_ = 0;  // on the root (display) or the top-level (window)
  DamageBook book_;
  std::vector<xcb_damage_damage_t> reported_;  // other damages that reported since the last tick

 private:
  void readEvents();
  void resetDamage();

  size_t grabberBytes_ = 0;
  uint8_t damageNotify_ = 0;
};

}  // namespace vorn::x11

#pragma once
// A stream's display and area capture: the part of one monitor, read from
// the root window through the grabber; when the filter leaves windows out
// and one of them lies on the area, composed from the other windows'
// pictures over the desktop background instead.
#include <cstdint>
#include <vector>

#include "x11/X11StreamCapture.hpp"

namespace vorn::x11 {

class DisplayCapture final : public StreamCapture {
 public:
  /// Throws PlatformError when the display or the part of it is not there.
  DisplayCapture(const ContentFilter& filter, const StreamConfiguration& config);

 private:
  void onEvent(uint8_t type, const xcb_generic_event_t* event) override;
  void follow() override;
  PixelRect watched() const override { return area_; }
  bool takePicture(const PixelRect& changed) override;

  void placeDisplay();
  bool excluded(const XWindow& w) const;
  void dropShown();
  void readTree();
  bool grabScreen(const PixelRect& changed);
  bool compose();

  const ContentFilter filter_;
  uint8_t randrBase_ = 0;
  bool hasRandr_ = false;
  bool hasMonitors_ = false;  // RandR 1.5
  uint64_t nextMonitorCheckNs_ = 0;

  PixelRect area_;  // root coordinates
  bool monitorsChanged_ = false;
  bool excluding_ = false;    // the filter leaves windows out
  bool treeChanged_ = false;  // windows were mapped, moved, restacked …
  bool composing_ = false;    // a left-out window lies on the area
  bool redirected_ = false;
  struct Shown {
    xcb_window_t window = 0;
    PixelRect rect;  // root coordinates
    int depth = 24;
    xcb_pixmap_t pixmap = 0;
    xcb_damage_damage_t damage = 0;
  };
  std::vector<Shown> shown_;  // bottom to top
  xcb_pixmap_t background_ = XCB_PIXMAP_NONE;
  std::vector<uint8_t> canvas_;
};

}  // namespace vorn::x11

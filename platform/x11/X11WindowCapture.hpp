#pragma once
// A stream's window capture: the window's top-level is kept redirected
// (XComposite) and its named pixmap is read, so the picture is whole even
// where other windows cover it; the pixmap is named again when the window is
// mapped again or changes size.
#include <cstdint>

#include "x11/X11StreamCapture.hpp"

namespace vorn::x11 {

class WindowCapture final : public StreamCapture {
 public:
  /// Throws PlatformError when the window is gone or not shown.
  WindowCapture(const ContentFilter& filter, const StreamConfiguration& config);

 private:
  void onEvent(uint8_t type, const xcb_generic_event_t* event) override;
  void follow() override;
  PixelRect watched() const override { return content_; }
  bool takePicture(const PixelRect& changed) override;

  void placeWindow();
  [[noreturn]] void windowClosed() const;

  const Rect frame_;  // the window's frame when it was chosen, root coordinates
  xcb_window_t client_ = 0;
  xcb_window_t top_ = 0;
  PixelRect topRect_;  // root coordinates
  int topDepth_ = 24;
  Insets insets_;
  bool insetsKnown_ = false;
  bool viewable_ = false;
  xcb_pixmap_t pixmap_ = 0;
  PixelRect content_;  // in the top-level's coordinates
  bool windowChanged_ = false;
};

}  // namespace vorn::x11

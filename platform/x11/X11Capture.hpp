#pragma once
// Pictures from the X server: the grabber that stills and streams read
// drawables with (MIT-SHM, else plain GetImage), and the stills: display
// areas from the root, single windows from their XComposite pixmaps (so they
// come out whole even when covered), and displays without some windows
// composed from those pixmaps.
#include <cstdint>
#include <memory>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "video/StillScaling.hpp"
#include "x11/X11Windows.hpp"
#include "x11/XConnection.hpp"

namespace vorn::x11 {

/// Pixels as the server gives them: 32 bits per pixel, B G R X/A in memory.
using Pixels = BgrxPixels;

/// Reads areas of drawables, through one shared-memory segment when the
/// server shares memory with us, else through plain GetImage.
class ImageGrabber {
 public:
  ImageGrabber(XConnection& x, size_t maxBytes);
  ~ImageGrabber();
  ImageGrabber(const ImageGrabber&) = delete;
  ImageGrabber& operator=(const ImageGrabber&) = delete;

  /// The area, or data null when the drawable cannot be read (gone, not
  /// viewable). Valid until the next grab.
  Pixels grab(xcb_drawable_t drawable, int depth, int x, int y, int w, int h);

 private:
  XConnection& x_;
  uint32_t seg_ = 0;
  uint8_t* shm_ = nullptr;
  size_t size_ = 0;
  std::vector<uint8_t> plain_;
  void* plainReply_ = nullptr;
};

/// Draws `src` onto a BGRX canvas at (dx, dy): opaque pixels replace what
/// is there, a 32-bit-deep window's premultiplied pixels are laid over it.
void blendOnto(uint8_t* canvas, size_t canvasStride, const Pixels& src, int dx, int dy);

/// Fails unless the server can keep windows' pictures off screen (Composite 0.2).
void requireComposite(XConnection& x);

/// The root background picture that desktop programs publish, if any.
/// The pixmaps the root's background properties name (_XROOTPMAP_ID, then
/// ESETROOT_PMAP_ID), in that order, leaving out those that name none.
std::vector<xcb_pixmap_t> rootBackgrounds(XConnection& x, const Atoms& atoms);
xcb_pixmap_t rootBackground(XConnection& x, const Atoms& atoms);

/// One still of the filter's content, per the configuration.
StillImage captureStill(XConnection& x, const Atoms& atoms, const ContentFilter& filter,
                        const StillConfiguration& configuration);

}  // namespace vorn::x11

// The desktop picture on X11: wallpaper setters (feh, nitrogen, hsetroot,
// xwallpaper, the desktops' own) leave the picture in a pixmap named by the
// root window's _XROOTPMAP_ID (or the older ESETROOT_PMAP_ID), kept alive
// after they exit. Reading that pixmap gives the picture without the windows
// above it.
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "DesktopPicture.hpp"
#include "desktop/PictureSettings.hpp"
#include "vorn/core/Errors.hpp"
#include "x11/X11Capture.hpp"
#include "x11/X11Windows.hpp"
#include "x11/XConnection.hpp"

namespace vorn {

namespace {

using enum CaptureErrorCode;
[[noreturn]] void fail(CaptureErrorCode code, const std::string& text) { throw captureError(code, text); }

using namespace std::chrono_literals;

// One short-lived connection per operation: the picture is read once per
// command, and a connection of our own is never shared with another thread.
// Its waits are bounded longer than the caller's own limit on the capture
// (at most 10 s), so that a silent server is reported in the caller's words
// while the work still ends.
constexpr auto kConnectionLimit = 12s;

using x11::XConnection;

// The pixmap's geometry, or none when the id is stale (its owner is gone).
std::optional<xcb_get_geometry_reply_t> pixmapGeometry(XConnection& x, xcb_pixmap_t pixmap) {
  auto reply = x.reply<xcb_get_geometry_reply_t>(xcb_get_geometry(x.get(), pixmap).sequence);
  if (!reply) return std::nullopt;
  return *reply;
}

// libswscale's name for the server's pixel layout at `depth`.
AVPixelFormat pixelFormat(const XConnection& x, uint8_t depth, int* bitsPerPixel, int* scanlinePad) {
  const xcb_setup_t* setup = xcb_get_setup(x.get());
  *bitsPerPixel = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == depth) {
      *bitsPerPixel = it.data->bits_per_pixel;
      *scanlinePad = it.data->scanline_pad;
    }
  }
  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(x.screen()); d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == x.screen()->root_visual) visual = v.data;
  if (!visual || *bitsPerPixel == 0) return AV_PIX_FMT_NONE;
  const bool lsb = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  const uint32_t r = visual->red_mask, g = visual->green_mask, b = visual->blue_mask;
  if (*bitsPerPixel == 32 && r == 0xff0000 && g == 0xff00 && b == 0xff) return lsb ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_0RGB;
  if (*bitsPerPixel == 32 && r == 0xff && g == 0xff00 && b == 0xff0000) return lsb ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_0BGR;
  if (*bitsPerPixel == 16 && r == 0xf800 && g == 0x07e0 && b == 0x001f) {
    if (lsb) return AV_PIX_FMT_RGB565LE;
    return AV_PIX_FMT_RGB565BE;
  }
  return AV_PIX_FMT_NONE;
}

class X11DesktopPicture final : public DesktopPicture {
 public:
  std::optional<std::string> configuredFile() override { return configuredPictureFile(); }

  std::vector<DesktopPictureSurface> surfaces() override {
    XConnection x(kConnectionLimit);
    for (xcb_pixmap_t pixmap : x11::rootBackgrounds(x, x11::Atoms(x))) {
      auto geometry = pixmapGeometry(x, pixmap);
      if (!geometry || geometry->width == 0 || geometry->height == 0) continue;
      // The pixmap is laid over the root from its top left corner.
      return {DesktopPictureSurface{pixmap, Rect{0, 0, static_cast<double>(geometry->width),
                                                 static_cast<double>(geometry->height)}}};
    }
    return {};
  }

  StillImage capture(const DesktopPictureSurface& surface, const Rect& area, int64_t width, int64_t height) override {
    if (width <= 0 || height <= 0 || area.width() < 1 || area.height() < 1)
      fail(internalError, "The picture size is empty.");
    XConnection x(kConnectionLimit);
    auto geometry = pixmapGeometry(x, surface.id);
    if (!geometry) fail(noCaptureSource, "The desktop picture is gone.");
    int bitsPerPixel = 0, scanlinePad = 32;
    AVPixelFormat format = pixelFormat(x, geometry->depth, &bitsPerPixel, &scanlinePad);
    if (format == AV_PIX_FMT_NONE)
      fail(internalError, "The desktop picture has a pixel format that cannot be read (depth " +
                                      std::to_string(geometry->depth) + ").");

    // The wanted area in the pixmap's pixels; what lies outside it stays black.
    const int64_t areaX = std::llround(area.minX()), areaY = std::llround(area.minY());
    const int64_t areaW = std::llround(area.width()), areaH = std::llround(area.height());
    const int64_t x0 = std::max<int64_t>(areaX, 0), y0 = std::max<int64_t>(areaY, 0);
    const int64_t x1 = std::min<int64_t>(areaX + areaW, geometry->width);
    const int64_t y1 = std::min<int64_t>(areaY + areaH, geometry->height);
    const int bytesPerPixel = bitsPerPixel / 8;
    const size_t canvasStride = static_cast<size_t>(areaW) * static_cast<size_t>(bytesPerPixel);
    std::vector<uint8_t> canvas(canvasStride * static_cast<size_t>(areaH), 0);
    if (x1 > x0 && y1 > y0) {
      auto cookie = xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, surface.id, static_cast<int16_t>(x0),
                                  static_cast<int16_t>(y0), static_cast<uint16_t>(x1 - x0),
                                  static_cast<uint16_t>(y1 - y0), ~0u);
      int code = 0;
      auto image = x.reply<xcb_get_image_reply_t>(cookie.sequence, &code);
      if (!image)
        fail(internalError, "The X server did not give the desktop picture (error " + std::to_string(code) + ").");
      const int64_t w = x1 - x0, h = y1 - y0;
      const size_t padBits = static_cast<size_t>(std::max(scanlinePad, 8));
      const size_t rowBits = static_cast<size_t>(w) * static_cast<size_t>(bitsPerPixel);
      const size_t srcStride = (rowBits + padBits - 1) / padBits * padBits / 8;
      const size_t length = static_cast<size_t>(xcb_get_image_data_length(image.get()));
      if (length < srcStride * static_cast<size_t>(h)) fail(internalError, "The desktop picture came back short.");
      const uint8_t* src = xcb_get_image_data(image.get());
      for (int64_t row = 0; row < h; ++row)
        std::memcpy(canvas.data() + static_cast<size_t>(y0 - areaY + row) * canvasStride +
                        static_cast<size_t>(x0 - areaX) * static_cast<size_t>(bytesPerPixel),
                    src + static_cast<size_t>(row) * srcStride, static_cast<size_t>(w) * static_cast<size_t>(bytesPerPixel));
    }

    StillImage out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.rgba.resize(out.bytesPerRow() * static_cast<size_t>(out.height));
    // Area averaging: the picture is usually shrunk, often a lot.
    SwsContext* sws = sws_getContext(static_cast<int>(areaW), static_cast<int>(areaH), format, out.width, out.height,
                                     AV_PIX_FMT_RGBA, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws) fail(internalError, "The desktop picture could not be scaled.");
    const uint8_t* srcPlanes[4] = {canvas.data(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {static_cast<int>(canvasStride), 0, 0, 0};
    uint8_t* dstPlanes[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {static_cast<int>(out.bytesPerRow()), 0, 0, 0};
    int rows = sws_scale(sws, srcPlanes, srcStrides, 0, static_cast<int>(areaH), dstPlanes, dstStrides);
    sws_freeContext(sws);
    if (rows != out.height) fail(internalError, "The desktop picture could not be scaled.");
    // The pixmap has no alpha of its own: the picture is opaque.
    for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    return out;
  }
};

}  // namespace

DesktopPicture& desktopPicture() {
  static X11DesktopPicture picture;
  return picture;
}

}  // namespace vorn

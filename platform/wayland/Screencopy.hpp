#pragma once
// One picture of an output through wlroots' screencopy protocol
// (zwlr_screencopy_manager_v1), in shared memory of our own. The portal's
// wlroots back end sends a cast's pictures only when the screen changes, and
// on its second cast and later (it keeps one screencopy client whose damage
// was taken) a still screen sends none at all: a cast the desktop granted
// takes its first picture of the same output this way instead.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "video/Nv12Converter.hpp"
#include "vorn/core/Geometry.hpp"

namespace vorn::wayland {

struct ScreencopyPicture {
  std::vector<uint8_t> pixels;  // rows `stride` bytes apart, top row first
  int width = 0, height = 0, stride = 0;
  SourceLayout layout = SourceLayout::bgrx;
};

/// The output whose logical top left is that of `logical` (the first output
/// without one), the pointer left out; none when the compositor offers no
/// screencopy, the copy failed or did not come before `deadline`.
std::optional<ScreencopyPicture> screencopyOutput(const std::optional<Rect>& logical,
                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace vorn::wayland

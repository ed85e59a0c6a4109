#pragma once
// What a take records, as the capture service offers it right now: the
// content to capture, the region and scale it covers, and the sizes the take
// is written at. The record command looks it up from its configuration; the
// screen stream is set up from it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "vorn/core/Geometry.hpp"
#include "vorn/core/Sizing.hpp"

namespace vorn {

struct ResolvedTarget {
  ContentFilter filter;            // what the screen stream captures
  Rect region;                     // global points: the display, the window's frame or the clipped area
  double scale = 1;                // pixels per point of the recorded content
  std::optional<Rect> sourceRect;  // an area relative to its display's top left; none otherwise
  TakeSizing sizing;
  std::string displayName;
  std::vector<int32_t> appPids;  // owners of the windows in the region, or of the recorded window
  std::string notice;            // said once on standard error as the take begins; "" for nothing
};

}  // namespace vorn

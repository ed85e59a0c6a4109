#pragma once
// The monitors of a Wayland session as the compositor announces them:
// wl_output (mode in pixels, scale, connector name and description) and
// xdg_output (where the monitor lies in the global logical space, and its
// logical size). Read on a connection of its own, every wait bounded.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/core/Geometry.hpp"

namespace vorn::wayland {

struct WaylandOutput {
  /// The display id the helper gives the monitor: a hash of its connector
  /// name, so that it stays the same across replugging and compositor
  /// restarts (the compositor's global numbers do not).
  uint32_t displayID = 0;
  std::string name;         // the connector, "eDP-1", "Meta-0"
  std::string description;  // the compositor's human name of the monitor
  std::string model;        // wl_output's model, "" when not told
  Rect logical;             // global logical coordinates (points)
  int pixelWidth = 0;       // the current mode
  int pixelHeight = 0;
  int scale = 1;            // wl_output's integer buffer scale
};

/// The display id of a monitor named `connector` (FNV-1a, never 0).
uint32_t displayIdForConnector(std::string_view connector);

/// Whether a connector names a laptop's own panel (eDP, LVDS, DSI).
bool isBuiltinConnector(std::string_view connector);

/// The monitors, in the compositor's order. Throws PlatformError
/// (kCaptureErrorDomain: failedToStart) when the compositor cannot be
/// reached or does not answer within `limit`.
/// `listsWindows`, when given, says whether the compositor offers its
/// window list (zwlr_foreign_toplevel_manager_v1).
std::vector<WaylandOutput> readOutputs(std::chrono::milliseconds limit, bool* listsWindows = nullptr);

}  // namespace vorn::wayland

#pragma once
// What names a monitor on X11 without asking the server again: the name in
// its EDID block, and whether its RandR output is a laptop's own panel.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::x11 {

/// The monitor name stored in an EDID block (display descriptor 0xFC), or
/// none when the block carries none or is not an EDID.
std::optional<std::string> edidMonitorName(const uint8_t* data, size_t size);

/// Whether a RandR output name is a laptop's own panel (eDP, LVDS, DSI).
bool isBuiltinOutputName(std::string_view outputName);

}  // namespace vorn::x11

#pragma once
// What can be recorded: displays, windows, cameras and microphones.
#include <cstdint>
#include <string>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "WindowServer.hpp"
#include "shared/Displays.hpp"
#include "vorn/core/Geometry.hpp"
#include "vorn/core/Json.hpp"

namespace vorn {

/// Window objects from the capture service, or from the window server's list
/// (with a message on standard error) when the service fails.
Json windowSources(const std::vector<DisplayInfo>& displays);

// ---- the rules, apart from the services, for tests ----

/// Applications whose windows are never listed.
bool isExcludedBundle(const std::string& bundleIdentifier);
/// The listable windows of the capture service's content, in its order.
Json contentWindowSources(const ShareableContent& content, const std::vector<DisplayInfo>& displays, int32_t selfPid);
/// The listable windows of the window server's list, in its order.
Json listWindowSources(const std::vector<WindowListEntry>& entries, const std::vector<DisplayInfo>& displays,
                       int32_t selfPid);

}  // namespace vorn

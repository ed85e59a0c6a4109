#pragma once
// The window in front on sway, as sway itself tells it over its IPC socket:
// every window it manages (native Wayland, Xwayland, toolkits without an
// accessibility interface alike), with its process. A watch on a thread of
// its own ("vorn.swayfocus") subscribes to sway's "window" and "workspace"
// events, starts from the focused view of the tree, and keeps the window in
// front; a read only copies what it last saw. It is started by the first
// reader (or the first key's owner asked) and kept for the process's life.
// Where sway's socket does not answer, the accessibility bus's watch
// answers instead (AtspiFrontWindow.hpp).
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Accessibility.hpp"
#include "wayland/SwayIpc.hpp"
#include "wayland/WaylandWindows.hpp"

namespace vorn::wayland {

/// The focused view of sway's tree (a GET_TREE reply); none when no view
/// has the focus (an empty workspace in front) or the text is no tree.
std::optional<SwayWindow> swayFrontOf(std::string_view tree);

/// The view in front after one event of the subscription, from `front`, the
/// one before: a view that took the focus; the same view with its new
/// title; none once it closed or an empty workspace came in front; else
/// unchanged.
std::optional<SwayWindow> swayFrontAfter(const std::optional<SwayWindow>& front, const SwayMessage& event);

std::unique_ptr<FrontWindowReader> makeSwayFrontWindowReader();

/// The process in front as the watch last saw it (0 when none or not
/// known), without waiting: for a key's owner at its arrival.
int32_t swayFrontProcess();

}  // namespace vorn::wayland

#pragma once
// The window in front on sway, as sway itself tells it over its IPC socket:
// every window it manages (native Wayland, Xwayland, toolkits without an
// accessibility interface alike), with its process. A watch on a thread of
// its own ("vorn.swayfocus") subscribes to sway's "window" and "workspace"
// events, starts from the focused view of the tree, and keeps the window in
// front; a read only copies what it last saw. It is started by the
// session's question whether sway answers (`swayAnswers`) and kept for the
// process's life.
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

/// Whether sway's socket answers the watch (starting it, and waiting for its
/// first answer, bounded): a $SWAYSOCK left behind by another session does
/// not make this one sway's. Not on the main thread.
bool swayAnswers();

/// The process in front as the watch last saw it (0 when none or not
/// known), without waiting: for a key's owner at its arrival. Once
/// `swayAnswers`.
int32_t swayFrontProcess();

}  // namespace vorn::wayland

#pragma once
// The windows of a wlroots desktop. The compositor lists its windows to any
// client through the foreign-toplevel protocol (zwlr_foreign_toplevel_manager_v1:
// title, app id, state, the outputs a window shows on) but tells neither
// where a window lies nor whose it is; sway tells both, with an id of its
// own for each window, over its IPC socket ($SWAYSOCK). The list joins the
// two: the protocol's windows, each with sway's id, process and rectangle
// where sway knows the window; where sway is not there, the windows with
// their output's rectangle (all that can be recorded of them) and no process.
// GNOME offers neither: its list is empty here.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "vorn/core/Geometry.hpp"
#include "vorn/core/Json.hpp"

namespace vorn::wayland {

/// One window as the foreign-toplevel protocol tells it.
struct ForeignToplevel {
  std::string title;
  std::string appId;
  bool activated = false;
  bool minimized = false;
  /// The outputs it shows on, as indexes into the compositor's outputs in
  /// the order it announced them.
  std::vector<int> outputs;
};

/// One window as sway tells it.
struct SwayWindow {
  uint32_t id = 0;   // sway's container id
  int32_t pid = 0;   // 0 when not told
  std::string appId; // the app id, or an X window's class
  std::string title;
  Rect frame;        // global logical coordinates
  bool visible = false;
  bool focused = false;
};

/// A window of the session's list.
struct WaylandWindow {
  uint32_t id = 0;
  std::optional<int32_t> pid;
  std::string appId;
  std::string title;
  Rect frame;
  bool onScreen = false;
  bool activated = false;
  /// Whether the frame is the window's own (else its output's).
  bool ownFrame = false;
};

/// One of sway's views from its node (of the tree, or an event's
/// "container"): a container with a process; none for other nodes.
std::optional<SwayWindow> swayViewOf(const Json& node);

/// The windows of sway's tree (the reply to GET_TREE): every view, tiled or
/// floating, front to back as far as the tree says (the focused one
/// first). Empty for text that is no tree.
std::vector<SwayWindow> parseSwayTree(std::string_view json);

/// Joins the two lists (either may be absent): each toplevel takes the first
/// sway window of the same app id and title not taken yet. Without sway, a
/// toplevel's frame is the first output it shows on (`outputs` in the
/// compositor's order) and its id a hash of its app id, title and place in
/// the list. Without the protocol, sway's windows alone.
std::vector<WaylandWindow> joinWindows(const std::optional<std::vector<ForeignToplevel>>& toplevels,
                                       const std::optional<std::vector<SwayWindow>>& sway,
                                       const std::vector<Rect>& outputs);

/// The application of a window of process `pid` (above 0) with this app id
/// (an X window's class), named as X11 names its windows' applications.
CaptureApplication applicationOfView(int32_t pid, const std::string& appId);

/// The foreign-toplevel list; none when the compositor does not offer the
/// protocol. Throws PlatformError (failedToStart) when the compositor does
/// not answer within `limit`.
std::optional<std::vector<ForeignToplevel>> readForeignToplevels(std::chrono::milliseconds limit);

/// sway's windows over $SWAYSOCK; none when there is no such socket or sway
/// does not answer within `limit`.
std::optional<std::vector<SwayWindow>> readSwayWindows(std::chrono::milliseconds limit);

}  // namespace vorn::wayland

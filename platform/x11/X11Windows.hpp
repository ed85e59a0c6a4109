#pragma once
// Reading the X server's windows and monitors: the window manager's client
// list (EWMH) or the plain window tree, each client's title, owner, type and
// state, and its decorated frame; RandR monitors with their names.
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "WindowServer.hpp"
#include "x11/Applications.hpp"
#include "x11/X11WindowLayers.hpp"
#include "x11/XConnection.hpp"

namespace vorn::x11 {

/// The atoms the capture reads, interned once per connection.
struct Atoms {
  enum Id {
    netClientListStacking, netCurrentDesktop, netWmName, utf8String, netWmPid, netWmWindowType,
    netWmState, netWmStateHidden, netWmDesktop, gtkFrameExtents, gtkApplicationId, wmState,
    xrootpmapId, esetrootPmapId, edid, netWmCmS, netSupportingWmCheck,
    count
  };
  explicit Atoms(XConnection& x);
  xcb_atom_t operator[](Id id) const { return ids[id]; }
  std::vector<xcb_atom_t> ids;
};

/// One application window as the server shows it.
struct XWindow {
  xcb_window_t client = 0;    // the application's own window
  xcb_window_t topLevel = 0;  // its frame: the child of the root that holds it
  Rect frame;                 // the frame in root coordinates, shadows left out
  Rect topLevelRect;          // the whole top-level in root coordinates
  bool viewable = false;
  bool hidden = false;           // minimised or otherwise hidden by the window manager
  bool onCurrentDesktop = true;
  bool overrideRedirect = false;
  int depth = 24;
  WindowKind kind = WindowKind::normal;
  int32_t layer = 0;
  std::string title;
  int32_t pid = 0;  // 0 when unknown
  WindowIdentity identity;
  // Read on the way, used to settle the fields above.
  std::optional<uint32_t> desktop;
  bool transient = false;
  bool hasWmState = false;
  bool gone = false;
  std::vector<uint32_t> gtkExtents;
  bool onScreen() const { return viewable && !hidden && onCurrentDesktop; }
};

/// The window manager's clients, bottom to top. Without a running EWMH
/// window manager (no _NET_CLIENT_LIST_STACKING, or one left on the root by
/// a manager that has quit), the shown windows of the tree stand in, in the
/// tree's order.
std::vector<XWindow> readManagedWindows(XConnection& x, const Atoms& atoms);

/// The windows of the tree: every child of the root, bottom to top, with
/// the client inside it (the window carrying WM_STATE) described where there
/// is one. Top-levels without a client (override-redirect menus, tooltips)
/// are described from themselves.
std::vector<XWindow> readWindowTree(XConnection& x, const Atoms& atoms);

/// Which process owns a window, asked without waiting for the answer so
/// that many windows share one round trip: the process that made the window
/// (X-Resource client ids, for local clients), else the window's
/// _NET_WM_PID. The connection must have prefetched X-Resource.
struct ProcessRequest {
  xcb_res_query_client_ids_cookie_t clientIds{};
  xcb_get_property_cookie_t netWmPid{};
};
ProcessRequest requestProcess(XConnection& x, xcb_window_t window, xcb_atom_t netWmPid);
/// The local process in an X-Resource client-id answer; 0 when none.
int32_t localProcessIn(const xcb_res_query_client_ids_reply_t* reply);
/// The answer to a request; 0 when the process is unknown.
int32_t processOf(XConnection& x, const ProcessRequest& request);

/// The application window in a child of the root: the child itself when it
/// carries WM_STATE, else the first window below it that does (a window
/// manager's frame holds it), else the child itself (a pop-up, a window
/// manager's own window).
xcb_window_t clientIn(XConnection& x, xcb_atom_t wmState, xcb_window_t topLevel);

/// The top-most child of the root at a point, as the server stacks and
/// shapes them (frames, pop-ups and always-on-top windows alike); absent
/// when only the root is there.
std::optional<xcb_window_t> topLevelAt(XConnection& x, int16_t px, int16_t py);

/// The display id of a RandR monitor: its first output, or its name atom
/// when it has none.
uint32_t monitorID(const xcb_randr_monitor_info_t* monitor);

/// The active RandR monitors (RandR 1.5); the whole screen as one display
/// when the server lacks them.
std::vector<DisplayDescription> readMonitors(XConnection& x, const Atoms& atoms);

}  // namespace vorn::x11

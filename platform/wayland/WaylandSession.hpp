#pragma once
// The Wayland implementations of the session's services; `Session.cpp` hands
// them out in a Wayland session (`DisplaySession.hpp` decides).
//
// Pictures come through the desktop portal's screen casts (PortalStream);
// displays from the compositor's outputs. Windows are listed where the
// compositor lists them (wlroots: WaylandWindows), and a window that sway
// places is recorded as the part of its monitor it covers; elsewhere (GNOME)
// the window lists are empty. A Wayland session tells an application nothing
// of other applications' input: the input tap observes nothing, and no
// window is known to be in front.
#include <memory>

#include "Accessibility.hpp"
#include "InputTap.hpp"
#include "ScreenCaptureService.hpp"
#include "WindowServer.hpp"

namespace vorn::wayland {

ScreenCaptureService& captureService();
WindowServer& windowServer();
std::unique_ptr<InputTap> makeInputTap();
std::unique_ptr<FrontWindowReader> makeFrontWindowReader();

}  // namespace vorn::wayland

#pragma once
// The Wayland implementations of the session's services; `Session.cpp` hands
// them out in a Wayland session (`DisplaySession.hpp` decides).
//
// Pictures come through the desktop portal's screen casts (PortalStream);
// displays from the compositor's outputs. Windows are listed where the
// compositor lists them (wlroots: WaylandWindows), and a window that sway
// places is recorded as the part of its monitor it covers; elsewhere (GNOME)
// the only window listed is the one the desktop shares for a window take,
// while it does. A Wayland session tells an application nothing of other
// applications' input: the input tap sees only the pointer's moves that the
// screen casts carry (CastPointer.hpp) and the keys that reach the
// accessibility bus (BusKeys.hpp), and the window in front is the one sway
// focuses (SwayFocus.hpp), elsewhere the one the accessibility bus says is
// active.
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

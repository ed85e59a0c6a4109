#pragma once
// Which display server this process serves: the one place that decides
// between the X11 and the Wayland implementations of the screen-capture
// service, the window server, the input tap and the accessibility check.
//
// A Wayland session is one with WAYLAND_DISPLAY set, or one whose
// XDG_SESSION_TYPE is "wayland", even when DISPLAY is set too: there DISPLAY
// names Xwayland, which shows only the X clients of the session. Every other
// session is an X11 one.
namespace vorn {

enum class DisplaySession { x11, wayland };

/// The rule, from the two environment values (nullptr when unset).
DisplaySession displaySessionFor(const char* waylandDisplay, const char* sessionType);

/// This process's session, read from its environment once.
DisplaySession displaySession();

}  // namespace vorn

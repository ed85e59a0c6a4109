// The session's services, by the kind of session this process runs in
// (DisplaySession.hpp): the X11 implementations or the Wayland ones.
#include "DisplaySession.hpp"
#include "wayland/WaylandSession.hpp"
#include "x11/X11Session.hpp"

namespace vorn {

namespace {
bool inWayland() { return displaySession() == DisplaySession::wayland; }
}  // namespace

ScreenCaptureService& screenCaptureService() { return inWayland() ? wayland::captureService() : x11::captureService(); }
WindowServer& windowServer() { return inWayland() ? wayland::windowServer() : x11::windowServer(); }
std::unique_ptr<InputTap> makeInputTap() { return inWayland() ? wayland::makeInputTap() : x11::makeInputTap(); }
std::unique_ptr<FrontWindowReader> makeFrontWindowReader() {
  return inWayland() ? wayland::makeFrontWindowReader() : x11::makeFrontWindowReader();
}

}  // namespace vorn

#include "DisplaySession.hpp"

#include <cstdlib>
#include <cstring>

namespace vorn {

DisplaySession displaySessionFor(const char* waylandDisplay, const char* sessionType) {
  if (waylandDisplay && *waylandDisplay) return DisplaySession::wayland;
  if (sessionType && std::strcmp(sessionType, "wayland") == 0) return DisplaySession::wayland;
  return DisplaySession::x11;
}

DisplaySession displaySession() {
  static const DisplaySession session =
      displaySessionFor(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
  return session;
}

}  // namespace vorn

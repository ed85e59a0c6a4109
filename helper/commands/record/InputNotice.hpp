#pragma once
// What a take in a Wayland session says once on standard error: the kinds of
// lines the session cannot give the log, and why. Clicks and scrolls are
// never shown to an application there; keys only where the accessibility bus
// hears them (of every application, or of those whose toolkit tells it);
// the pointer's moves only where the screen casts carry its place, and a
// window's take cannot place them.
#include <string>

#include "InputTap.hpp"

namespace vorn {

std::string waylandInputNotice(bool windowTake, const InputReach& reach);

}  // namespace vorn

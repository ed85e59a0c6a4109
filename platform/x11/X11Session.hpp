#pragma once
// The X11 implementations of the session's services; `Session.cpp` hands
// them out in an X11 session (`DisplaySession.hpp` decides).
#include <memory>

#include "Accessibility.hpp"
#include "InputTap.hpp"
#include "ScreenCaptureService.hpp"
#include "WindowServer.hpp"

namespace vorn::x11 {

ScreenCaptureService& captureService();
WindowServer& windowServer();
std::unique_ptr<InputTap> makeInputTap();
std::unique_ptr<FrontWindowReader> makeFrontWindowReader();

}  // namespace vorn::x11

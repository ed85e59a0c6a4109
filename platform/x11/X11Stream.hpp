#pragma once
// The capture stream of an X11 session: one thread per stream that takes
// pictures at up to the configured rate, only when XDamage says the captured
// part changed, and hands them on as NV12 frames of the configured size.
#include <exception>
#include <functional>
#include <memory>

#include "ScreenCaptureService.hpp"

namespace vorn::x11 {

/// A stream of the filter's content. Checks the configuration now; connects
/// to the server when started. Throws PlatformError. Handlers and
/// `onStopped` run on the stream's thread: they may call stop(), but must not
/// destroy the stream.
std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                          std::function<void(const std::exception_ptr&)> onStopped);

}  // namespace vorn::x11

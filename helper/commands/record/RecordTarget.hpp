#pragma once
// Target resolution: the configuration's target looked up in what the
// capture service offers right now, with the region, scale and sizes the
// take is written at (a ResolvedTarget).
#include <cstdint>
#include <optional>
#include <string>

#include "ScreenCaptureService.hpp"
#include "commands/record/RecordConfig.hpp"
#include "media/ResolvedTarget.hpp"

namespace vorn {

/// A display's current mode, in points and in pixels across.
struct DisplayMode {
  double pointWidth = 0;
  double pixelWidth = 0;
};

/// What resolution asks of the desktop. The session's own source goes to the
/// capture service and the window server; tests bring their own.
class TargetSource {
 public:
  virtual ~TargetSource() = default;
  /// Every display, window (on screen or not) and application. Throws an
  /// error worded for the person when the listing fails or times out.
  virtual ShareableContent shareableContent() = 0;
  virtual bool isMainDisplay(uint32_t displayID) = 0;
  /// None when the window server cannot tell.
  virtual std::optional<DisplayMode> displayMode(uint32_t displayID) = 0;
  virtual std::string displayName(uint32_t displayID) = 0;
  virtual double pointPixelScale(const ContentFilter& filter) = 0;
  /// The window the desktop shares for a window take where windows are not
  /// listed (ScreenCaptureService::sharedWindow); none where they are.
  virtual std::optional<CaptureWindow> sharedWindow(uint32_t windowID) {
    (void)windowID;
    return std::nullopt;
  }
};

/// Looks the configured target up. Throws HelperError with the message for
/// the host when it cannot be found, and passes the listing's error on.
ResolvedTarget resolveTarget(const RecordConfig& config, TargetSource& source);

/// The target on this session's desktop: the listing is bounded to 8 s and
/// taken under the capture lock.
ResolvedTarget resolveTarget(const RecordConfig& config);

}  // namespace vorn

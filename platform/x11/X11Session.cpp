// Placeholder until the X11 capture lands: every operation says so honestly.
#include "ScreenCaptureService.hpp"
#include "WindowServer.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

[[noreturn]] void notYet() {
  throw PlatformError(kCaptureErrorDomain, kCaptureFailedToStart, "Screen capture on X11 is not available yet.");
}

class PendingService final : public ScreenCaptureService, public WindowServer {
 public:
  ShareableContent shareableContent(bool, bool) override { notYet(); }
  double pointPixelScale(const ContentFilter&) override { return 1; }
  StillImage captureStill(const ContentFilter&, const StillConfiguration&) override { notYet(); }
  std::unique_ptr<CaptureStream> makeStream(const ContentFilter&, const StreamConfiguration&,
                                            std::function<void(const std::exception_ptr&)>) override {
    notYet();
  }
  std::vector<DisplayDescription> activeDisplays() override { notYet(); }
  std::vector<WindowListEntry> onScreenWindowList() override { notYet(); }
};

PendingService& pending() {
  static PendingService service;
  return service;
}

}  // namespace

ScreenCaptureService& screenCaptureService() { return pending(); }
WindowServer& windowServer() { return pending(); }

}  // namespace vorn

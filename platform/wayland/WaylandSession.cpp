#include "wayland/WaylandSession.hpp"

#include <algorithm>

#include "atspi/AtspiFrontWindow.hpp"
#include "wayland/CastPointer.hpp"
#include "wayland/PortalStream.hpp"
#include "wayland/WaylandOutputs.hpp"

namespace vorn::wayland {
namespace {

using namespace std::chrono_literals;

// Longer than every caller's own limit on a capture-service call, as on X11.
constexpr auto kCaptureLimit = 12s;
// A still that may ask waits for a person at the desktop's dialog, a little
// less than the one caller that lets it ask (`request screen`, a minute)
// waits, so that an unanswered dialog is closed the portal's way.
constexpr auto kAskLimit = 55s;
// The window server's answers are needed at once, as on X11: the compositor
// answers in milliseconds when it is not swamped.
constexpr auto kWindowServerLimit = 2s;

DisplayDescription describe(const WaylandOutput& o, bool isMain) {
  DisplayDescription d;
  d.displayID = o.displayID;
  d.bounds = o.logical;
  d.pixelScale = o.logical.width() > 0 && o.pixelWidth > 0 ? o.pixelWidth / o.logical.width() : 1;
  d.isMain = isMain;
  d.isBuiltin = isBuiltinConnector(o.name);
  d.localizedName = o.description;
  return d;
}

/// The main display: the one at the desktop's origin, else the first.
size_t mainIndex(const std::vector<WaylandOutput>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i)
    if (outputs[i].logical.minX() == 0 && outputs[i].logical.minY() == 0) return i;
  return 0;
}

CastTarget castTargetOf(const ContentFilter& filter) {
  CastTarget target;
  if (filter.kind == ContentFilter::Kind::window) {
    target.kind = CastSourceKind::window;
  } else {
    target.kind = CastSourceKind::monitor;
    target.display = filter.display.frame;
  }
  return target;
}

class WaylandSession final : public ScreenCaptureService, public WindowServer {
 public:
  ShareableContent shareableContent(bool, bool) override {
    ShareableContent content;
    for (const auto& o : readOutputs(kCaptureLimit)) content.displays.push_back(CaptureDisplay{o.displayID, o.logical});
    return content;
  }

  double pointPixelScale(const ContentFilter& filter) override {
    if (filter.kind != ContentFilter::Kind::display) return 1;
    for (const auto& o : readOutputs(kCaptureLimit))
      if (o.displayID == filter.display.displayID) return describe(o, false).pixelScale;
    return 1;
  }

  StillImage captureStill(const ContentFilter& filter, const StillConfiguration& configuration) override {
    return capturePortalStill(castTargetOf(filter), configuration,
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  configuration.mayAsk ? kAskLimit : kCaptureLimit));
  }

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                            std::function<void(const std::exception_ptr&)> onStopped) override {
    CastTarget target = castTargetOf(filter);
    target.sourceRect = configuration.sourceRect;
    return makePortalStream(target, configuration, std::move(onStopped));
  }

  std::vector<DisplayDescription> activeDisplays() override {
    const auto outputs = readOutputs(kWindowServerLimit);
    std::vector<DisplayDescription> out;
    const size_t main = mainIndex(outputs);
    for (size_t i = 0; i < outputs.size(); ++i) out.push_back(describe(outputs[i], i == main));
    return out;
  }

  std::vector<WindowListEntry> onScreenWindowList() override { return {}; }
  std::optional<WindowListEntry> windowDescription(uint32_t) override { return std::nullopt; }
  std::vector<WindowListEntry> windowList() override { return {}; }
  std::optional<int32_t> frontmostApplicationPID() override { return std::nullopt; }
};

WaylandSession& session() {
  static WaylandSession s;
  return s;
}

}  // namespace

ScreenCaptureService& captureService() { return session(); }
WindowServer& windowServer() { return session(); }
// No application observes the input of others in a Wayland session: the
// pointer's moves come from the screen casts, the front window from the
// accessibility bus.
std::unique_ptr<InputTap> makeInputTap() { return makeCastPointerTap(); }
std::unique_ptr<FrontWindowReader> makeFrontWindowReader() { return makeAtspiFrontWindowReader(); }

}  // namespace vorn::wayland

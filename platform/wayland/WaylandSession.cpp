#include "wayland/WaylandSession.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "atspi/AtspiFrontWindow.hpp"
#include "wayland/CastPointer.hpp"
#include "wayland/PortalStream.hpp"
#include "wayland/SwayFocus.hpp"
#include "wayland/WaylandOutputs.hpp"
#include "wayland/WaylandWindows.hpp"

namespace vorn::wayland {
namespace {

using namespace std::chrono_literals;

// Longer than every caller's own limit on a capture-service call, as on X11.
constexpr auto kCaptureLimit = 12s;
// A still that may ask waits for a person at the desktop's dialog, a little
// less than the one caller that lets it ask (`request screen`, a minute)
// waits, so that an unanswered dialog is closed the portal's way.
constexpr auto kAskLimit = 55s;
// Choosing the window of a window take, the desktop's dialog included: a
// little less than the take's bound on it (10 s, as for starting a stream),
// so that a dialog nobody answered is closed the portal's way.
constexpr auto kChooseLimit = 9s;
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

/// The session's windows: the compositor's list where it gives one (wlroots),
/// else none. A compositor that does not answer lists none.
std::vector<WaylandWindow> readWindows(std::chrono::milliseconds limit) {
  std::optional<std::vector<ForeignToplevel>> toplevels;
  try {
    toplevels = readForeignToplevels(limit);
  } catch (const std::exception&) {
    return {};
  }
  const auto sway = readSwayWindows(limit);
  std::vector<Rect> outputs;
  if (toplevels && !sway)
    for (const auto& o : readOutputs(limit)) outputs.push_back(o.logical);
  return joinWindows(toplevels, sway, outputs);
}

CaptureApplication applicationOf(const WaylandWindow& w) {
  if (w.pid) return applicationOfView(*w.pid, w.appId);
  return CaptureApplication{0, w.appId, w.appId, ""};
}

WindowListEntry entryOf(const WaylandWindow& w, bool named) {
  WindowListEntry e;
  e.layer = 0;
  e.ownerPID = w.pid;
  e.windowNumber = w.id;
  e.bounds = w.frame;
  e.isOnscreen = w.onScreen;
  e.windowName = w.title;
  if (named) {
    const CaptureApplication app = applicationOf(w);
    e.ownerName = app.applicationName;
    e.applicationName = app.applicationName;
    e.bundleIdentifier = app.bundleIdentifier;
  }
  return e;
}

/// A window whose rectangle the compositor told is recorded as the part of
/// its monitor it covers (the wlroots portal shares whole outputs only):
/// the rectangle it had when the take began. None for other windows.
std::optional<CastTarget> croppedWindowTarget(const CaptureWindow& window, std::chrono::milliseconds limit) {
  const auto sway = readSwayWindows(limit);
  if (!sway) return std::nullopt;
  const auto known = std::find_if(sway->begin(), sway->end(), [&](const SwayWindow& w) { return w.id == window.windowID; });
  if (known == sway->end()) return std::nullopt;
  const Rect& f = window.frame;
  for (const auto& o : readOutputs(limit)) {
    const Rect& m = o.logical;
    const double cx = f.minX() + f.width() / 2, cy = f.minY() + f.height() / 2;
    if (cx < m.minX() || cx >= m.maxX() || cy < m.minY() || cy >= m.maxY()) continue;
    CastTarget target;
    target.kind = CastSourceKind::monitor;
    target.display = m;
    const double x0 = std::max(f.minX(), m.minX()), y0 = std::max(f.minY(), m.minY());
    const double x1 = std::min(f.maxX(), m.maxX()), y1 = std::min(f.maxY(), m.maxY());
    target.sourceRect = Rect{x0 - m.minX(), y0 - m.minY(), x1 - x0, y1 - y0};
    return target;
  }
  return std::nullopt;
}

CastTarget castTargetOf(const ContentFilter& filter) {
  CastTarget target;
  if (filter.kind == ContentFilter::Kind::window) {
    if (auto cropped = croppedWindowTarget(filter.window, kWindowServerLimit)) return *cropped;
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
    bool listsWindows = false;
    for (const auto& o : readOutputs(kCaptureLimit, &listsWindows))
      content.displays.push_back(CaptureDisplay{o.displayID, o.logical});
    // A compositor without a window list (GNOME) costs no second connection.
    if (!listsWindows && !inSwaySession()) return content;
    for (const auto& w : readWindows(kWindowServerLimit)) {
      CaptureWindow window{w.id, w.frame, 0, w.onScreen, w.title, applicationOf(w)};
      if (std::none_of(content.applications.begin(), content.applications.end(),
                       [&](const CaptureApplication& a) { return a == *window.owningApplication; }))
        content.applications.push_back(*window.owningApplication);
      content.windows.push_back(std::move(window));
    }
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
    if (configuration.sourceRect) target.sourceRect = configuration.sourceRect;
    if (target.kind == CastSourceKind::window) {
      // All this session knows of a shared window is its share: once the
      // desktop ends that, the window counts as gone (closed, or taken
      // away from us, which a take cannot tell apart), never as another one.
      onStopped = [this, windowID = filter.window.windowID,
                   onStopped = std::move(onStopped)](const std::exception_ptr& error) {
        {
          std::lock_guard lock(lock_);
          if (shared_ == windowID) shared_.reset();
        }
        if (onStopped) onStopped(error);
      };
    }
    return makePortalStream(target, configuration, std::move(onStopped));
  }

  std::optional<CaptureWindow> sharedWindow(uint32_t windowID) override {
    CastTarget target;
    target.kind = CastSourceKind::window;
    const PixelArea size = firstPictureSize(target, std::chrono::duration_cast<std::chrono::milliseconds>(kChooseLimit));
    CaptureWindow window;
    window.windowID = windowID;
    window.frame = Rect{0, 0, static_cast<double>(size.w), static_cast<double>(size.h)};
    window.isOnScreen = true;
    std::lock_guard lock(lock_);
    shared_ = windowID;
    return window;
  }

  std::vector<DisplayDescription> activeDisplays() override {
    const auto outputs = readOutputs(kWindowServerLimit);
    std::vector<DisplayDescription> out;
    const size_t main = mainIndex(outputs);
    for (size_t i = 0; i < outputs.size(); ++i) out.push_back(describe(outputs[i], i == main));
    return out;
  }

  std::vector<WindowListEntry> onScreenWindowList() override {
    std::vector<WindowListEntry> out;
    for (const auto& w : readWindows(kWindowServerLimit))
      if (w.onScreen) out.push_back(entryOf(w, true));
    return out;
  }
  // Besides the compositor's list (wlroots), the window shared for a take is
  // known while it is (GNOME lists no windows).
  std::optional<WindowListEntry> windowDescription(uint32_t windowNumber) override {
    {
      std::lock_guard lock(lock_);
      if (shared_ == windowNumber) return sharedEntryOf(windowNumber);
    }
    for (const auto& w : readWindows(kWindowServerLimit))
      if (w.id == windowNumber) return entryOf(w, false);
    return std::nullopt;
  }
  std::vector<WindowListEntry> windowList() override {
    std::vector<WindowListEntry> out;
    for (const auto& w : readWindows(kWindowServerLimit)) out.push_back(entryOf(w, false));
    std::lock_guard lock(lock_);
    if (shared_ && std::none_of(out.begin(), out.end(),
                                [&](const WindowListEntry& e) { return e.windowNumber == *shared_; }))
      out.push_back(sharedEntryOf(*shared_));
    return out;
  }
  std::optional<int32_t> frontmostApplicationPID() override { return std::nullopt; }

 private:
  static WindowListEntry sharedEntryOf(uint32_t windowNumber) {
    WindowListEntry entry;
    entry.windowNumber = windowNumber;
    entry.layer = 0;
    entry.isOnscreen = true;
    return entry;
  }

  std::mutex lock_;
  std::optional<uint32_t> shared_;  // the id of the window shared for a take, guarded by lock_
};

/// sway's socket is named and answers; asked once, waiting at most for the
/// watch's first answer.
bool inSway() {
  static const bool answers = inSwaySession() && swayAnswers();
  return answers;
}

WaylandSession& session() {
  static WaylandSession s;
  return s;
}

}  // namespace

ScreenCaptureService& captureService() { return session(); }
WindowServer& windowServer() { return session(); }
// No application observes the input of others in a Wayland session: the
// pointer's moves come from the screen casts, the keys from the
// accessibility bus, and the front window from sway where it runs (it knows
// every window, those of toolkits without an accessibility interface too,
// and whose it is), else from the accessibility bus. sway tells the bus of
// no key: only toolkits that tell it of their own windows' keys are heard.
std::unique_ptr<InputTap> makeInputTap() {
  if (inSway()) return makeCastPointerTap(makeBusKeySource(&swayFrontProcess, false));
  return makeCastPointerTap(makeBusKeySource(&atspiFrontProcess, true));
}
std::unique_ptr<FrontWindowReader> makeFrontWindowReader() {
  return inSway() ? makeSwayFrontWindowReader() : makeAtspiFrontWindowReader();
}

}  // namespace vorn::wayland

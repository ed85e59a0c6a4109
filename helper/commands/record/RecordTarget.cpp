#include "commands/record/RecordTarget.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "WindowServer.hpp"
#include "shared/Displays.hpp"
#include "runtime/ScreenAccess.hpp"
#include "runtime/ShareableContent.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {

namespace {

/// How long the listing of a take's target may take: the capture service
/// answers in milliseconds when it works; a few seconds cover a busy one.
constexpr double kListingLimitSeconds = 8;
/// How long the desktop may take to share the window of a window take where
/// windows are not listed, its dialog included: as long as a stream's start.
constexpr double kChoosingLimitSeconds = 10;
constexpr const char* kChoosingLabel = "Choosing the window to record";

/// The session's desktop. The window server is asked once per resolution,
/// for the main display, the modes and the names alike.
class DesktopTargetSource final : public TargetSource {
 public:
  ShareableContent shareableContent() override {
    return ScreenAccess::shareableContent(false, kListingLimitSeconds);
  }
  bool isMainDisplay(uint32_t displayID) override {
    const auto* d = describe(displayID);
    return d && d->isMain;
  }
  std::optional<DisplayMode> displayMode(uint32_t displayID) override {
    const auto* d = describe(displayID);
    if (!d || !(d->pixelScale > 0)) return std::nullopt;
    return DisplayMode{d->bounds.width(), d->bounds.width() * d->pixelScale};
  }
  std::string displayName(uint32_t displayID) override { return displayNameAmong(displayID, screens()); }
  double pointPixelScale(const ContentFilter& filter) override {
    return screenCaptureService().pointPixelScale(filter);
  }
  std::optional<CaptureWindow> sharedWindow(uint32_t windowID) override {
    try {
      return ScreenAccess::bounded<std::optional<CaptureWindow>>(
          kChoosingLimitSeconds, kChoosingLabel, [windowID] { return screenCaptureService().sharedWindow(windowID); });
    } catch (const std::exception& error) {
      throw HelperError(ScreenAccess::explain(error, kChoosingLabel));
    }
  }

 private:
  const std::vector<DisplayDescription>& screens() {
    if (!screens_) {
      try {
        screens_ = windowServer().activeDisplays();
      } catch (const std::exception&) {
        screens_.emplace();  // no main display and no mode known: the first display at scale 1
      }
    }
    return *screens_;
  }
  const DisplayDescription* describe(uint32_t displayID) {
    for (const auto& d : screens())
      if (d.displayID == displayID) return &d;
    return nullptr;
  }

  std::optional<std::vector<DisplayDescription>> screens_;
};

/// The smallest side, in points, of an area worth recording; the host's
/// picker does not offer less, so anything smaller is a mistake.
constexpr double kMinAreaSide = 16;

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
  const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
  if (x1 < x0 || y1 < y0) return std::nullopt;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

/// Whether two rectangles share some area (touching edges do not count).
bool overlap(const Rect& a, const Rect& b) {
  return std::max(a.minX(), b.minX()) < std::min(a.maxX(), b.maxX()) &&
         std::max(a.minY(), b.minY()) < std::min(a.maxY(), b.maxY());
}

/// The rectangle with its edges moved outward to whole points.
Rect integral(const Rect& r) {
  const double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
  return Rect{x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0};
}

const CaptureDisplay& pickDisplay(const ShareableContent& content, const RecordConfig::Target& target,
                                  TargetSource& source) {
  const CaptureDisplay* found = nullptr;
  if (target.displayId) {
    for (const auto& d : content.displays)
      if (d.displayID == *target.displayId) {
        found = &d;
        break;
      }
  } else {
    for (const auto& d : content.displays)
      if (source.isMainDisplay(d.displayID)) {
        found = &d;
        break;
      }
    if (!found && !content.displays.empty()) found = &content.displays.front();
  }
  if (!found) {
    const std::string id = target.displayId ? std::to_string(*target.displayId) : "?";
    throw HelperError("No display with id " + id + " (was it disconnected?).");
  }
  return *found;
}

double displayScale(TargetSource& source, uint32_t displayID) {
  const auto mode = source.displayMode(displayID);
  if (!mode || !(mode->pointWidth >= 1)) return 1;
  return mode->pixelWidth / mode->pointWidth;
}

std::vector<int32_t> pidsOfWindowsIn(const ShareableContent& content, const Rect& region) {
  std::vector<int32_t> pids;
  std::set<int32_t> seen;
  for (const auto& w : content.windows) {
    if (!w.isOnScreen || w.windowLayer != 0 || !w.owningApplication || !overlap(w.frame, region)) continue;
    if (seen.insert(w.owningApplication->processID).second) pids.push_back(w.owningApplication->processID);
  }
  return pids;
}

ResolvedTarget resolveDisplayOrArea(const RecordConfig& config, const ShareableContent& content,
                                    TargetSource& source) {
  const RecordConfig::Target& target = config.target;
  const CaptureDisplay& display = pickDisplay(content, target, source);
  const Rect& bounds = display.frame;

  const std::set<int32_t> excluded = config.excludedPids();
  std::vector<CaptureApplication> excludedApps;
  for (const auto& app : content.applications)
    if (excluded.count(app.processID)) excludedApps.push_back(app);

  ResolvedTarget resolved;
  resolved.filter = ContentFilter::displayExcludingApplications(display, excludedApps);
  resolved.scale = displayScale(source, display.displayID);
  if (target.kind == "display") {
    resolved.region = bounds;
  } else {
    if (!target.x || !target.y || !target.w || !target.h || !(*target.w >= kMinAreaSide) ||
        !(*target.h >= kMinAreaSide))
      throw HelperError("An area target needs x, y, w and h (points, at least 16x16).");
    const auto clipped = intersection(Rect{*target.x, *target.y, *target.w, *target.h}, bounds);
    const Rect r = clipped ? integral(*clipped) : Rect{};
    if (!clipped || r.width() < kMinAreaSide || r.height() < kMinAreaSide)
      throw HelperError("The area is not on display " + std::to_string(display.displayID) + ".");
    resolved.region = r;
    resolved.sourceRect = Rect{r.x - bounds.minX(), r.y - bounds.minY(), r.w, r.h};
  }
  resolved.appPids = pidsOfWindowsIn(content, resolved.region);
  resolved.sizing = takeSizing(resolved.region.width(), resolved.region.height(), resolved.scale,
                               config.maxEncodedSize());
  resolved.displayName = source.displayName(display.displayID);
  return resolved;
}

ResolvedTarget resolveWindow(const RecordConfig& config, const ShareableContent& content, TargetSource& source) {
  const auto& id = config.target.windowId;
  const CaptureWindow* window = nullptr;
  std::optional<CaptureWindow> shared;
  if (id) {
    auto it = std::find_if(content.windows.begin(), content.windows.end(),
                           [&](const CaptureWindow& w) { return w.windowID == *id; });
    if (it != content.windows.end()) window = &*it;
    // Where no window is listed, no id names one: the desktop shares the
    // window the person chose in its dialog, and the host is told so.
    else if (content.windows.empty() && (shared = source.sharedWindow(*id)))
      window = &*shared;
  }
  if (!window)
    throw HelperError("No window with id " + (id ? std::to_string(*id) : std::string("?")) + " (it may have closed).");

  ResolvedTarget resolved;
  resolved.filter = ContentFilter::desktopIndependentWindow(*window);
  resolved.scale = source.pointPixelScale(resolved.filter);
  resolved.region = window->frame;
  resolved.sizing = takeSizing(window->frame.width(), window->frame.height(), resolved.scale,
                               config.maxEncodedSize());
  resolved.displayName = window->owningApplication ? window->owningApplication->applicationName : "Window";
  if (window->owningApplication) resolved.appPids = {window->owningApplication->processID};
  if (shared)
    resolved.notice = "Window " + std::to_string(*id) +
                      " is not known by its id in this Wayland session: the take records the window the desktop "
                      "shares, as chosen in its dialog, " +
                      std::to_string(static_cast<int64_t>(shared->frame.width())) + " x " +
                      std::to_string(static_cast<int64_t>(shared->frame.height())) + " pixels.";
  return resolved;
}

}  // namespace

ResolvedTarget resolveTarget(const RecordConfig& config, TargetSource& source) {
  const ShareableContent content = source.shareableContent();
  const std::string& kind = config.target.kind;
  if (kind == "display" || kind == "area") return resolveDisplayOrArea(config, content, source);
  if (kind == "window") return resolveWindow(config, content, source);
  throw HelperError("Unknown target kind \"" + kind + "\": use display, window or area.");
}

ResolvedTarget resolveTarget(const RecordConfig& config) {
  DesktopTargetSource desktop;
  return resolveTarget(config, desktop);
}

}  // namespace vorn

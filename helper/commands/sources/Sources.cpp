#include "commands/sources/Sources.hpp"

#include <unistd.h>

#include <array>

#include "CaptureDevices.hpp"
#include "commands/Commands.hpp"
#include "frontend/Output.hpp"
#include "runtime/ShareableContent.hpp"

namespace vorn {
namespace {

// The window filters: ordinary application windows only, large enough to
// be worth recording.
constexpr double kMinWindowSide = 60;

constexpr const char* kFallbackMessage =
    "Window titles need Screen Recording: Screen Recording is not allowed for the app that runs vorn's recorder (in "
    "development this is Electron.app). Allow it in System Settings > Privacy & Security > Screen & System Audio "
    "Recording, then quit and reopen the app.";

Json windowJSON(const Rect& frame, uint32_t id, int32_t pid, const std::string& app, const std::string& bundleId,
                const std::string& title, const std::vector<DisplayInfo>& displays) {
  Json o = rectJSON(frame);
  o["id"] = id;
  o["pid"] = pid;
  o["app"] = app;
  o["bundleId"] = bundleId;
  o["title"] = title;
  const DisplayInfo* d = displayContaining(frame, displays);
  o["displayId"] = d ? d->id : 0u;
  return o;
}

}  // namespace

bool isExcludedBundle(const std::string& bundleIdentifier) {
  static const std::array<const char*, 4> kExcluded = {"com.apple.dock", "com.apple.WindowManager",
                                                       "com.apple.controlcenter", "com.apple.notificationcenterui"};
  for (const char* b : kExcluded)
    if (bundleIdentifier == b) return true;
  return false;
}

Json contentWindowSources(const ShareableContent& content, const std::vector<DisplayInfo>& displays, int32_t selfPid) {
  Json out = Json::array();
  for (const auto& w : content.windows) {
    if (w.windowLayer != 0 || !w.isOnScreen) continue;
    if (w.frame.width() < kMinWindowSide || w.frame.height() < kMinWindowSide) continue;
    if (!w.owningApplication) continue;
    const auto& app = *w.owningApplication;
    if (isExcludedBundle(app.bundleIdentifier) || app.applicationName.empty() || app.processID == selfPid) continue;
    out.push_back(windowJSON(w.frame, w.windowID, app.processID, app.applicationName, app.bundleIdentifier, w.title,
                             displays));
  }
  return out;
}

Json listWindowSources(const std::vector<WindowListEntry>& entries, const std::vector<DisplayInfo>& displays,
                       int32_t selfPid) {
  Json out = Json::array();
  for (const auto& e : entries) {
    if (!e.layer || *e.layer != 0 || !e.ownerPID || !e.windowNumber || !e.bounds) continue;
    if (e.bounds->width() < kMinWindowSide || e.bounds->height() < kMinWindowSide) continue;
    if (isExcludedBundle(e.bundleIdentifier) || *e.ownerPID == selfPid) continue;
    const std::string& app = !e.applicationName.empty() ? e.applicationName : e.ownerName;
    out.push_back(windowJSON(*e.bounds, *e.windowNumber, *e.ownerPID, app, e.bundleIdentifier, e.windowName, displays));
  }
  return out;
}

Json windowSources(const std::vector<DisplayInfo>& displays) {
  const auto self = static_cast<int32_t>(::getpid());
  try {
    return contentWindowSources(ScreenAccess::shareableContent(true, 4), displays, self);
  } catch (const std::exception&) {
    printErr(kFallbackMessage);
  }
  try {
    return listWindowSources(windowServer().onScreenWindowList(), displays, self);
  } catch (const std::exception&) {
    return Json::array();  // no answer counts as an empty list
  }
}

void listSources() {
  const auto displays = activeDisplays();
  const MicrophoneList mics = microphoneDevices();
  Json result = Json::object();
  result["displays"] = Json::array();
  for (const auto& d : displays) result["displays"].push_back(displayJSON(d));
  result["windows"] = windowSources(displays);
  result["cameras"] = Json::array();
  for (const auto& c : cameraDevices()) result["cameras"].push_back({{"id", c.uniqueID}, {"name", c.localizedName}});
  result["mics"] = Json::array();
  for (const auto& m : mics.devices)
    result["mics"].push_back({{"id", m.uniqueID}, {"name", m.localizedName}, {"default", mics.defaultID == m.uniqueID}});
  out(result);
}

}  // namespace vorn

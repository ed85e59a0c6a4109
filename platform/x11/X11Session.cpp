// The capture service and the window server of an X11 session. Each
// operation opens its own connection, so that operations on different
// threads share nothing and a connection never outlives its answer.
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>

#include <algorithm>
#include <map>

#include "ScreenCaptureService.hpp"
#include "WindowServer.hpp"
#include "x11/X11Session.hpp"
#include "vorn/core/Errors.hpp"
#include "x11/Applications.hpp"
#include "x11/X11Capture.hpp"
#include "x11/X11Stream.hpp"
#include "x11/X11Windows.hpp"
#include "x11/XConnection.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Longer than every caller's own limit on a capture-service call (at most
// 10 s), so that a silent server is reported in the caller's words, while
// the work itself still ends.
constexpr auto kCaptureLimit = 12s;
// The window server's answers are needed at once and come in milliseconds
// from a live server; a silent one must not hold up the listing for long.
constexpr auto kWindowServerLimit = 2s;

void prepare(x11::XConnection& x) {
  x.prefetchExtensions({&xcb_randr_id, &xcb_res_id, &xcb_shm_id, &xcb_composite_id, &xcb_damage_id});
}

CaptureApplication applicationOf(const x11::XWindow& w, std::map<int32_t, CaptureApplication>& known) {
  auto it = known.find(w.pid);
  if (it == known.end()) it = known.emplace(w.pid, x11::applicationFor(w.pid, w.identity)).first;
  return it->second;
}

/// A window as the window watch sees it: no application names.
WindowListEntry plainEntry(const x11::XWindow& w) {
  WindowListEntry e;
  e.layer = w.layer;
  if (w.pid > 0) e.ownerPID = w.pid;
  e.windowNumber = w.client;
  e.bounds = w.frame;
  e.isOnscreen = w.onScreen();
  e.windowName = w.title;
  return e;
}

class X11Session final : public ScreenCaptureService, public WindowServer {
 public:
  ShareableContent shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly) override {
    x11::XConnection x(kCaptureLimit);
    prepare(x);
    x11::Atoms atoms(x);
    ShareableContent content;
    for (const auto& d : x11::readMonitors(x, atoms)) content.displays.push_back(CaptureDisplay{d.displayID, d.bounds});
    auto windows = x11::readManagedWindows(x, atoms);
    std::map<int32_t, CaptureApplication> apps;
    std::vector<int32_t> appOrder;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {  // front to back
      const auto& w = *it;
      if (onScreenWindowsOnly && !w.onScreen()) continue;
      if (excludeDesktopWindows && w.kind == x11::WindowKind::desktop) continue;
      CaptureWindow cw;
      cw.windowID = w.client;
      cw.frame = w.frame;
      cw.windowLayer = w.layer;
      cw.isOnScreen = w.onScreen();
      cw.title = w.title;
      if (w.pid > 0) {
        if (!apps.count(w.pid)) appOrder.push_back(w.pid);
        cw.owningApplication = applicationOf(w, apps);
      }
      content.windows.push_back(std::move(cw));
    }
    for (int32_t pid : appOrder) content.applications.push_back(apps[pid]);
    return content;
  }

  double pointPixelScale(const ContentFilter&) override { return 1; }  // points are X pixels

  StillImage captureStill(const ContentFilter& filter, const StillConfiguration& configuration) override {
    x11::XConnection x(kCaptureLimit);
    prepare(x);
    x11::Atoms atoms(x);
    return x11::captureStill(x, atoms, filter, configuration);
  }

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                            std::function<void(const std::exception_ptr&)> onStopped) override {
    return x11::makeStream(filter, configuration, std::move(onStopped));
  }

  std::vector<DisplayDescription> activeDisplays() override {
    x11::XConnection x(kWindowServerLimit);
    prepare(x);
    x11::Atoms atoms(x);
    return x11::readMonitors(x, atoms);
  }

  std::vector<WindowListEntry> onScreenWindowList() override {
    x11::XConnection x(kWindowServerLimit);
    prepare(x);
    x11::Atoms atoms(x);
    auto windows = x11::readWindowTree(x, atoms);
    // Under a window manager every application window carries WM_STATE; a
    // top-level without one is the manager's own, or a pop-up, and has no
    // layer to list it in.
    const bool managed = std::any_of(windows.begin(), windows.end(), [](const auto& w) { return w.hasWmState; });
    std::map<int32_t, CaptureApplication> apps;
    std::vector<WindowListEntry> out;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      const auto& w = *it;
      if (!w.onScreen() || w.kind == x11::WindowKind::desktop) continue;
      WindowListEntry e;
      if (!managed || w.hasWmState || w.overrideRedirect) e.layer = w.layer;
      if (w.pid > 0) e.ownerPID = w.pid;
      e.windowNumber = w.client;
      e.bounds = w.frame;
      e.isOnscreen = true;
      e.windowName = w.title;
      if (w.pid > 0) {
        const auto app = applicationOf(w, apps);
        e.applicationName = app.applicationName;
        e.bundleIdentifier = app.bundleIdentifier;
        std::string exe = app.executablePath;
        e.ownerName = exe.substr(exe.find_last_of('/') + 1);
      }
      out.push_back(std::move(e));
    }
    return out;
  }

  // The window manager's clients answer for one window (a window it no
  // longer manages has been closed or withdrawn); the whole tree is the
  // wider list.
  std::optional<WindowListEntry> windowDescription(uint32_t windowNumber) override {
    x11::XConnection x(kWindowServerLimit);
    prepare(x);
    x11::Atoms atoms(x);
    for (const auto& w : x11::readManagedWindows(x, atoms))
      if (w.client == windowNumber) return plainEntry(w);
    return std::nullopt;
  }

  std::vector<WindowListEntry> windowList() override {
    x11::XConnection x(kWindowServerLimit);
    prepare(x);
    x11::Atoms atoms(x);
    auto windows = x11::readWindowTree(x, atoms);
    std::vector<WindowListEntry> out;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) out.push_back(plainEntry(*it));
    return out;
  }

  std::optional<int32_t> frontmostApplicationPID() override {
    x11::XConnection x(kWindowServerLimit);
    prepare(x);
    const xcb_atom_t activeAtom = x.atoms({"_NET_ACTIVE_WINDOW"})[0];
    if (activeAtom == XCB_ATOM_NONE) return std::nullopt;  // no window manager says what is active
    auto reply = x.reply<xcb_get_property_reply_t>(
        x11::requestProperty(x.get(), x.root(), activeAtom, XCB_ATOM_WINDOW, 1).sequence);
    const auto active = x11::cardinals(reply.get());
    if (active.empty() || active[0] == XCB_WINDOW_NONE) return std::nullopt;
    x11::Atoms atoms(x);
    for (const auto& w : x11::readManagedWindows(x, atoms))
      if (w.client == active[0]) return w.pid > 0 ? std::optional<int32_t>(w.pid) : std::nullopt;
    return std::nullopt;
  }
};

X11Session& session() {
  static X11Session s;
  return s;
}

}  // namespace

ScreenCaptureService& x11::captureService() { return session(); }
WindowServer& x11::windowServer() { return session(); }

}  // namespace vorn

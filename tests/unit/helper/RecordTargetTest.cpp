#include "commands/record/RecordTarget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

/// A desktop of two displays side by side (the second one main, at twice
/// the pixels) and a few windows.
class FakeDesktop : public TargetSource {
 public:
  FakeDesktop() {
    content.displays = {{1, {0, 0, 1440, 900}}, {2, {1440, 0, 1920, 1080}}};
    editor = {1001, "Editor", "org.example.Editor", "/usr/bin/editor"};
    terminal = {1002, "Terminal", "org.example.Terminal", "/usr/bin/term"};
    content.applications = {editor, terminal};
    content.windows = {
        window(11, {100, 100, 800, 600}, editor),                      // on display 1
        window(12, {1500, 50, 600, 400}, terminal),                    // on display 2
        window(13, {1600, 500, 300, 300}, terminal),                   // on display 2, same owner
        window(14, {1460, 10, 100, 100}, editor, /*onScreen=*/false),  // minimised
        window(15, {1460, 10, 100, 100}, editor, true, /*layer=*/20),  // a panel
        window(16, {1700, 700, 50, 50}, std::nullopt),                 // nobody's
    };
    main = 2;
    modes[2] = {1920, 3840};
  }

  static CaptureWindow window(uint32_t id, Rect frame, std::optional<CaptureApplication> app, bool onScreen = true,
                              int32_t layer = 0) {
    CaptureWindow w;
    w.windowID = id;
    w.frame = frame;
    w.windowLayer = layer;
    w.isOnScreen = onScreen;
    w.title = "window " + std::to_string(id);
    w.owningApplication = std::move(app);
    return w;
  }

  ShareableContent shareableContent() override {
    if (listingFails) throw HelperError("Listing what is on screen got no answer from macOS in 8 s. …");
    return content;
  }
  bool isMainDisplay(uint32_t id) override { return main && *main == id; }
  std::optional<DisplayMode> displayMode(uint32_t id) override {
    auto it = modes.find(id);
    return it == modes.end() ? std::nullopt : std::optional<DisplayMode>(it->second);
  }
  std::string displayName(uint32_t id) override { return "Screen " + std::to_string(id); }
  double pointPixelScale(const ContentFilter&) override { return windowScale; }
  std::optional<CaptureWindow> sharedWindow(uint32_t id) override {
    ++sharedAsked;
    if (!shared) return std::nullopt;
    CaptureWindow w = *shared;
    w.windowID = id;
    return w;
  }

  ShareableContent content;
  CaptureApplication editor, terminal;
  std::optional<uint32_t> main;
  std::map<uint32_t, DisplayMode> modes;
  double windowScale = 1;
  bool listingFails = false;
  std::optional<CaptureWindow> shared;  // what the desktop shares where no window is listed
  int sharedAsked = 0;
};

RecordConfig config(const std::string& target, const std::string& more = "") {
  return RecordConfig::decode(R"({"outDir":"/o","target":)" + target + more + "}");
}

std::string failure(FakeDesktop& desktop, const RecordConfig& c) {
  try {
    resolveTarget(c, desktop);
  } catch (const HelperError& e) {
    return e.description();
  }
  return "(resolved)";
}

std::vector<int32_t> sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(ResolveTarget, DisplayWithoutIdIsTheMainDisplay) {
  FakeDesktop desktop;
  auto t = resolveTarget(config(R"({"kind":"display"})"), desktop);
  EXPECT_EQ(t.filter.kind, ContentFilter::Kind::display);
  EXPECT_EQ(t.filter.display.displayID, 2u);
  EXPECT_TRUE(t.filter.excludedProcessIDs.empty());
  EXPECT_EQ(t.region, (Rect{1440, 0, 1920, 1080}));
  EXPECT_EQ(t.scale, 2);
  EXPECT_FALSE(t.sourceRect);
  EXPECT_EQ(t.sizing, takeSizing(1920, 1080, 2, SizingLimits::encodedMax));
  EXPECT_EQ(t.displayName, "Screen 2");
  // On screen, layer 0, owned, overlapping, each process once.
  EXPECT_EQ(t.appPids, (std::vector<int32_t>{1002}));
}

TEST(ResolveTarget, WithoutAMainDisplayTheFirstListedIsRecorded) {
  FakeDesktop desktop;
  desktop.main.reset();
  auto t = resolveTarget(config(R"({"kind":"display"})"), desktop);
  EXPECT_EQ(t.filter.display.displayID, 1u);
  EXPECT_EQ(t.scale, 1);  // no mode known
  EXPECT_EQ(t.appPids, (std::vector<int32_t>{1001}));
}

TEST(ResolveTarget, ScaleIsOneWhenTheModeIsNarrowerThanAPoint) {
  FakeDesktop desktop;
  desktop.modes[2] = {0.5, 3840};
  EXPECT_EQ(resolveTarget(config(R"({"kind":"display"})"), desktop).scale, 1);
}

TEST(ResolveTarget, ExcludedProcessesLeaveTheDisplayFilterInContentOrder) {
  FakeDesktop desktop;
  auto t = resolveTarget(config(R"({"kind":"display","displayId":1})", R"(,"excludePids":[1002,999,1001])"), desktop);
  EXPECT_EQ(t.filter.display.displayID, 1u);
  EXPECT_EQ(t.filter.excludedProcessIDs, (std::vector<int32_t>{1001, 1002}));
}

TEST(ResolveTarget, MaxEncodedBoundsTheSizing) {
  FakeDesktop desktop;
  auto t = resolveTarget(config(R"({"kind":"display"})", R"(,"maxEncoded":{"w":1280,"h":720})"), desktop);
  EXPECT_EQ(t.sizing, takeSizing(1920, 1080, 2, PixelSize{1280, 720}));
}

TEST(ResolveTarget, AreaIsClippedWidenedAndMadeRelativeToItsDisplay) {
  struct Case {
    std::string target;
    Rect region;
    Rect sourceRect;
  } cases[] = {
      // Display 2's origin is (1440, 0).
      {R"({"kind":"area","displayId":2,"x":1500,"y":20,"w":400,"h":300})", {1500, 20, 400, 300}, {60, 20, 400, 300}},
      // Fractional edges go outward to whole points.
      {R"({"kind":"area","displayId":1,"x":10.4,"y":20.6,"w":100.2,"h":50})", {10, 20, 101, 51}, {10, 20, 101, 51}},
      // Half outside the left edge of display 1: only the inside is kept.
      {R"({"kind":"area","displayId":1,"x":-100,"y":0,"w":300,"h":200})", {0, 0, 200, 200}, {0, 0, 200, 200}},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    auto t = resolveTarget(config(c.target), desktop);
    EXPECT_EQ(t.region, c.region) << c.target;
    ASSERT_TRUE(t.sourceRect) << c.target;
    EXPECT_EQ(*t.sourceRect, c.sourceRect) << c.target;
    EXPECT_EQ(t.filter.kind, ContentFilter::Kind::display);
    EXPECT_EQ(t.sizing, takeSizing(c.region.w, c.region.h, t.scale, SizingLimits::encodedMax));
  }
}

TEST(ResolveTarget, AreaTakesThePidsOfWindowsOverlappingIt) {
  FakeDesktop desktop;
  // Touches window 12 (1500..2100 x 50..450) only along its bottom edge.
  auto t = resolveTarget(config(R"({"kind":"area","x":1600,"y":450,"w":400,"h":100})"), desktop);
  EXPECT_EQ(t.appPids, (std::vector<int32_t>{1002}));  // window 13 only
  t = resolveTarget(config(R"({"kind":"area","displayId":1,"x":0,"y":0,"w":50,"h":50})"), desktop);
  EXPECT_TRUE(t.appPids.empty());
  t = resolveTarget(config(R"({"kind":"area","x":1450,"y":0,"w":1000,"h":1000})"), desktop);
  EXPECT_EQ(sorted(t.appPids), (std::vector<int32_t>{1002}));
}

TEST(ResolveTarget, Failures) {
  const std::string areaMessage = "An area target needs x, y, w and h (points, at least 16x16).";
  struct Case {
    std::string target;
    std::string message;
  } cases[] = {
      {R"({"kind":"display","displayId":7})", "No display with id 7 (was it disconnected?)."},
      {R"({"kind":"area","displayId":7,"x":0,"y":0,"w":100,"h":100})", "No display with id 7 (was it disconnected?)."},
      // The display is looked up before the area is checked.
      {R"({"kind":"area","displayId":7,"x":0,"y":0,"w":15.9,"h":100})", "No display with id 7 (was it disconnected?)."},
      {R"({"kind":"area","x":0,"y":0,"w":15.9,"h":100})", areaMessage},
      {R"({"kind":"area","x":0,"y":0,"w":100,"h":15})", areaMessage},
      {R"({"kind":"area","x":0,"y":0,"w":100})", areaMessage},
      {R"({"kind":"area","y":0,"w":100,"h":100})", areaMessage},
      {R"({"kind":"area","x":0,"y":0,"w":-100,"h":100})", areaMessage},
      // 16 x 16, half outside display 1: the clipped part is 8 points wide.
      {R"({"kind":"area","displayId":1,"x":-8,"y":0,"w":16,"h":16})", "The area is not on display 1."},
      {R"({"kind":"area","displayId":1,"x":5000,"y":0,"w":100,"h":100})", "The area is not on display 1."},
      {R"({"kind":"area","displayId":2,"x":1440,"y":1070,"w":100,"h":100})", "The area is not on display 2."},
      {R"({"kind":"window"})", "No window with id ? (it may have closed)."},
      {R"({"kind":"window","windowId":99})", "No window with id 99 (it may have closed)."},
      {R"({"kind":"Display"})", "Unknown target kind \"Display\": use display, window or area."},
      {R"({"kind":""})", "Unknown target kind \"\": use display, window or area."},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    EXPECT_EQ(failure(desktop, config(c.target)), c.message) << c.target;
  }
}

TEST(ResolveTarget, NoDisplayAtAllWithoutAnIdSaysQuestionMark) {
  FakeDesktop desktop;
  desktop.content.displays.clear();
  EXPECT_EQ(failure(desktop, config(R"({"kind":"display"})")), "No display with id ? (was it disconnected?).");
}

TEST(ResolveTarget, ListingFailurePassesThrough) {
  FakeDesktop desktop;
  desktop.listingFails = true;
  EXPECT_EQ(failure(desktop, config(R"({"kind":"display"})")),
            "Listing what is on screen got no answer from macOS in 8 s. …");
}

TEST(ResolveTarget, WindowIsRecordedAloneAtItsFiltersScale) {
  FakeDesktop desktop;
  desktop.windowScale = 2;
  // Excluded processes play no part in a window take.
  auto t = resolveTarget(config(R"({"kind":"window","windowId":12})", R"(,"excludePids":[1002])"), desktop);
  EXPECT_EQ(t.filter.kind, ContentFilter::Kind::window);
  EXPECT_EQ(t.filter.window.windowID, 12u);
  EXPECT_EQ(t.region, (Rect{1500, 50, 600, 400}));
  EXPECT_EQ(t.scale, 2);
  EXPECT_FALSE(t.sourceRect);
  EXPECT_EQ(t.sizing, takeSizing(600, 400, 2, SizingLimits::encodedMax));
  EXPECT_EQ(t.displayName, "Terminal");
  EXPECT_EQ(t.appPids, (std::vector<int32_t>{1002}));
}

TEST(ResolveTarget, OffScreenWindowsCanBeRecorded) {
  FakeDesktop desktop;
  auto t = resolveTarget(config(R"({"kind":"window","windowId":14})"), desktop);
  EXPECT_EQ(t.filter.window.windowID, 14u);
  EXPECT_EQ(t.displayName, "Editor");
}

TEST(ResolveTarget, WindowWithoutAnOwnerIsNamedWindow) {
  FakeDesktop desktop;
  auto t = resolveTarget(config(R"({"kind":"window","windowId":16})"), desktop);
  EXPECT_EQ(t.displayName, "Window");
  EXPECT_TRUE(t.appPids.empty());
}

// Where no window is listed (a Wayland session), the id names nothing: the
// window the desktop shares is recorded, and the host is told so; where
// windows are listed, an unknown id is still an error and nothing is shared.
TEST(ResolveTarget, WithoutAWindowListTheSharedWindowIsRecordedAndSaidSo) {
  FakeDesktop wayland;
  wayland.content.windows.clear();
  wayland.content.applications.clear();
  wayland.shared = FakeDesktop::window(0, {0, 0, 532, 359}, std::nullopt);
  auto t = resolveTarget(config(R"({"kind":"window","windowId":77})"), wayland);
  EXPECT_EQ(t.filter.kind, ContentFilter::Kind::window);
  EXPECT_EQ(t.filter.window.windowID, 77u);
  EXPECT_EQ(t.region, (Rect{0, 0, 532, 359}));
  EXPECT_EQ(t.sizing, takeSizing(532, 359, 1, SizingLimits::encodedMax));
  EXPECT_EQ(t.displayName, "Window");
  EXPECT_TRUE(t.appPids.empty());
  EXPECT_EQ(t.notice,
            "Window 77 is not known by its id in this Wayland session: the take records the window the desktop "
            "shares, as chosen in its dialog, 532 x 359 pixels.");

  FakeDesktop x11;
  x11.shared = wayland.shared;
  EXPECT_EQ(failure(x11, config(R"({"kind":"window","windowId":99})")), "No window with id 99 (it may have closed).");
  EXPECT_EQ(resolveTarget(config(R"({"kind":"window","windowId":12})"), x11).notice, "");
  EXPECT_EQ(x11.sharedAsked, 0);

  FakeDesktop none;
  none.content.windows.clear();
  EXPECT_EQ(failure(none, config(R"({"kind":"window","windowId":5})")), "No window with id 5 (it may have closed).");
  EXPECT_EQ(failure(wayland, config(R"({"kind":"window"})")), "No window with id ? (it may have closed).");
}

}  // namespace
}  // namespace vorn

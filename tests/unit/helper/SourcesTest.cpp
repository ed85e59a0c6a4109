// The source list's rules: display names, the display a window belongs to,
// and which windows are listed, from either source.
#include "commands/sources/Sources.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

DisplayDescription screen(uint32_t id, Rect bounds, bool main = false, bool builtin = false, std::string name = "") {
  DisplayDescription d;
  d.displayID = id;
  d.bounds = bounds;
  d.isMain = main;
  d.isBuiltin = builtin;
  d.localizedName = std::move(name);
  return d;
}

TEST(DisplayName, OwnNameThenBuiltInThenNumber) {
  std::vector<DisplayDescription> screens = {screen(5, {}, false, false, "DELL U2720Q"), screen(6, {}, false, true),
                                             screen(7, {}, false, true, "Panel"), screen(8, {})};
  EXPECT_EQ(displayNameAmong(5, screens), "DELL U2720Q");
  EXPECT_EQ(displayNameAmong(6, screens), "Built-in Display");
  EXPECT_EQ(displayNameAmong(7, screens), "Panel");
  EXPECT_EQ(displayNameAmong(8, screens), "Display 8");
  EXPECT_EQ(displayNameAmong(9, screens), "Display 9");
  EXPECT_EQ(displayNameAmong(5, {}), "Display 5");
}

TEST(DisplayInfos, CarryNameBoundsScaleAndMain) {
  auto infos = displayInfos({screen(60, {0, 0, 1920, 1080}, true), screen(61, {1920, 0, 1280, 1024}, false, false, "LG")});
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].name, "Display 60");
  EXPECT_TRUE(infos[0].main);
  EXPECT_EQ(infos[1].name, "LG");
  EXPECT_EQ(infos[1].bounds, (Rect{1920, 0, 1280, 1024}));
  EXPECT_EQ(infos[1].scale, 1);
  EXPECT_EQ(displayJSON(infos[1]).dump(), R"({"x":1920,"y":0,"w":1280,"h":1024,"id":61,"name":"LG","scale":1.0,"main":false})");
}

TEST(DisplayContaining, CentreThenMainThenFirst) {
  std::vector<DisplayInfo> displays = {{1, "A", {0, 0, 100, 100}, 1, false}, {2, "B", {100, 0, 100, 100}, 1, true}};
  struct Case {
    Rect rect;
    uint32_t id;
  } cases[] = {
      {{10, 10, 20, 20}, 1},
      {{90, 10, 40, 20}, 2},     // centre at x 110
      {{60, 0, 80, 10}, 2},      // centre exactly on the shared edge belongs to the right one
      {{500, 500, 10, 10}, 2},   // nowhere: the main display
      {{-50, -50, 10, 10}, 2},
  };
  for (const auto& c : cases) {
    const DisplayInfo* d = displayContaining(c.rect, displays);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->id, c.id) << c.rect.x;
  }
  displays[1].main = false;
  EXPECT_EQ(displayContaining({500, 500, 10, 10}, displays)->id, 1u);
  EXPECT_EQ(displayContaining({0, 0, 10, 10}, {}), nullptr);
}

CaptureWindow window(uint32_t id, Rect frame, int32_t pid = 100, std::string app = "App", std::string bundle = "org.app") {
  CaptureWindow w;
  w.windowID = id;
  w.frame = frame;
  w.isOnScreen = true;
  w.title = "T" + std::to_string(id);
  w.owningApplication = CaptureApplication{pid, std::move(app), std::move(bundle), ""};
  return w;
}

std::vector<uint32_t> ids(const Json& windows) {
  std::vector<uint32_t> out;
  for (const auto& w : windows) out.push_back(w["id"].get<uint32_t>());
  return out;
}

TEST(ContentWindowSources, KeepsOnlyOrdinaryWindowsOfOtherApplications) {
  const int32_t self = 42;
  ShareableContent content;
  content.windows = {
      window(1, {0, 0, 60, 60}),          // smallest listed
      window(2, {0, 0, 59, 400}),         // too narrow
      window(3, {0, 0, 400, 59}),         // too low
      window(4, {0, 0, 200, 200}, self),  // ours
      window(5, {0, 0, 200, 200}, 100, "Dock", "com.apple.dock"),
      window(6, {0, 0, 200, 200}, 100, "WM", "com.apple.WindowManager"),
      window(7, {0, 0, 200, 200}, 100, "CC", "com.apple.controlcenter"),
      window(8, {0, 0, 200, 200}, 100, "NC", "com.apple.notificationcenterui"),
      window(9, {0, 0, 200, 200}, 100, ""),  // nameless application
      window(10, {0, 0, 200, 200}),
      window(11, {0, 0, 200, 200}),
      window(12, {0, 0, 200, 200}),
  };
  content.windows[9].windowLayer = 20;
  content.windows[10].isOnScreen = false;
  content.windows[11].owningApplication.reset();
  content.windows.push_back(window(13, {10, 20, -300, 200}));  // a negative width counts as its size
  EXPECT_EQ(ids(contentWindowSources(content, {}, self)), (std::vector<uint32_t>{1, 13}));
}

TEST(ContentWindowSources, WindowObject) {
  ShareableContent content;
  content.windows = {window(7, {1950.5, 10, 300, 200}, 314, "Files", "org.gnome.Nautilus")};
  std::vector<DisplayInfo> displays = {{60, "A", {0, 0, 1920, 1080}, 1, true}, {61, "B", {1920, 0, 1920, 1080}, 1, false}};
  EXPECT_EQ(contentWindowSources(content, displays, 1).dump(),
            R"([{"x":1950.5,"y":10,"w":300,"h":200,"id":7,"pid":314,"app":"Files","bundleId":"org.gnome.Nautilus","title":"T7","displayId":61}])");
  EXPECT_EQ(contentWindowSources(content, {}, 1)[0]["displayId"], 0);
}

WindowListEntry entry(uint32_t number, Rect bounds, int32_t pid = 100) {
  WindowListEntry e;
  e.layer = 0;
  e.ownerPID = pid;
  e.windowNumber = number;
  e.bounds = bounds;
  e.ownerName = "proc";
  e.applicationName = "App";
  e.bundleIdentifier = "org.app";
  e.windowName = "W" + std::to_string(number);
  return e;
}

TEST(ListWindowSources, SkipsEntriesWithMissingFieldsAndTheExcluded) {
  const int32_t self = 42;
  std::vector<WindowListEntry> entries = {entry(1, {0, 0, 60, 60}), entry(2, {0, 0, 59, 400}), entry(3, {0, 0, 100, 100}, self),
                                          entry(4, {0, 0, 100, 100}), entry(5, {0, 0, 100, 100}), entry(6, {0, 0, 100, 100}),
                                          entry(7, {0, 0, 100, 100}), entry(8, {0, 0, 100, 100}), entry(9, {0, 0, 100, 100})};
  entries[3].layer.reset();
  entries[4].layer = 3;
  entries[5].ownerPID.reset();
  entries[6].bounds.reset();
  entries[7].bundleIdentifier = "com.apple.dock";
  entries[8].applicationName = "";  // falls back to the owner's name
  entries[8].windowName = "";
  Json out = listWindowSources(entries, {}, self);
  EXPECT_EQ(ids(out), (std::vector<uint32_t>{1, 9}));
  EXPECT_EQ(out[1]["app"], "proc");
  EXPECT_EQ(out[1]["title"], "");
  EXPECT_EQ(out[1]["displayId"], 0);
}

}  // namespace
}  // namespace vorn

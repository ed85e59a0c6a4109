// The window list of a wlroots desktop without a compositor: sway's tree
// read, and joined with the foreign-toplevel list; and the window in front
// as sway's events tell it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "wayland/SwayFocus.hpp"
#include "wayland/WaylandWindows.hpp"

namespace vorn::wayland {
namespace {

// A tree as sway 1.7 answers GET_TREE, cut to what is read: a workspace with
// a tiled native window and a tiled X window, a floating window, and a
// window on a hidden workspace.
constexpr const char* kTree = R"({"id":1,"type":"root","nodes":[{"id":3,"type":"output","name":"HEADLESS-1","nodes":[
  {"id":4,"type":"workspace","name":"1","nodes":[
    {"id":5,"type":"con","name":"Moving client","pid":101,"app_id":"moving_client.py","visible":true,
     "focused":false,"rect":{"x":0,"y":0,"width":960,"height":1080},"nodes":[]},
    {"id":6,"type":"con","name":"xterm","pid":102,"app_id":null,"window_properties":{"class":"XTerm"},
     "visible":true,"focused":true,"rect":{"x":960,"y":0,"width":960,"height":1080},"nodes":[]}],
   "floating_nodes":[
    {"id":7,"type":"floating_con","name":"Dialog","pid":103,"app_id":"org.example.App","visible":true,
     "focused":false,"rect":{"x":700,"y":400,"width":520,"height":280},"nodes":[]}]},
  {"id":8,"type":"workspace","name":"2","nodes":[
    {"id":9,"type":"con","name":"Elsewhere","pid":104,"app_id":"foot","visible":false,"focused":false,
     "rect":{"x":0,"y":0,"width":1920,"height":1080},"nodes":[]}],"floating_nodes":[]}]}]})";

TEST(WaylandWindows, SwaysTreeGivesEveryViewFocusedFirst) {
  const auto windows = parseSwayTree(kTree);
  ASSERT_EQ(windows.size(), 4u);
  // The focused window, the others on screen in the tree's order, the hidden one last.
  std::vector<uint32_t> ids;
  for (const auto& w : windows) ids.push_back(w.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{6, 5, 7, 9}));
  EXPECT_EQ(windows[0].appId, "XTerm");  // an X window is known by its class
  EXPECT_EQ(windows[0].pid, 102);
  EXPECT_EQ(windows[2].frame, (Rect{700, 400, 520, 280}));
  EXPECT_EQ(windows[2].title, "Dialog");
  EXPECT_FALSE(windows[3].visible);
  EXPECT_TRUE(parseSwayTree("not a tree").empty());
  EXPECT_TRUE(parseSwayTree(R"({"type":"root"})").empty());
}

TEST(SwayFocus, TheTreesFocusedViewIsInFront) {
  const auto front = swayFrontOf(kTree);
  ASSERT_TRUE(front);
  EXPECT_EQ(front->id, 6u);
  EXPECT_EQ(front->pid, 102);
  EXPECT_EQ(front->title, "xterm");
  // The focus on an empty workspace: no window in front.
  EXPECT_FALSE(swayFrontOf(R"({"type":"root","nodes":[{"type":"workspace","focused":true,"nodes":[]}]})"));
  EXPECT_FALSE(swayFrontOf("not a tree"));
}

TEST(SwayFocus, EachEventMovesTheWindowInFrontAsSwaySaysIt) {
  // Events as sway 1.7 sends them, cut to what is read.
  const std::string native =
      R"("container":{"id":5,"type":"con","name":"Native","pid":101,"app_id":"moving_client.py","focused":true})";
  const std::string x =
      R"("container":{"id":6,"type":"con","name":"Xterm","pid":102,"app_id":null,"window_properties":{"class":"XTerm","instance":"xterm"}})";
  const std::string floating = R"("container":{"id":7,"type":"floating_con","name":"Dialog","pid":103,"app_id":"foot"})";
  const std::string renamed = R"("container":{"id":5,"type":"con","name":"Native 2","pid":101,"app_id":"moving_client.py"})";
  const std::string emptyWorkspace =
      R"({"change":"focus","current":{"id":8,"type":"workspace","name":"2","nodes":[],"floating_nodes":[]}})";
  const std::string fullWorkspace =
      R"({"change":"focus","current":{"id":4,"type":"workspace","name":"1","nodes":[{"type":"con","id":6,"pid":102}]}})";
  auto view = [](uint32_t id, int32_t pid, const char* appId, const char* title) {
    SwayWindow w;
    w.id = id;
    w.pid = pid;
    w.appId = appId;
    w.title = title;
    return w;
  };
  const SwayWindow front = view(5, 101, "moving_client.py", "Native");
  struct Case {
    const char* what;
    uint32_t type;
    std::string json;
    std::optional<SwayWindow> after;  // from `front`
  };
  const std::vector<Case> cases{
      {"a native view takes the focus", kSwayWindowEvent, R"({"change":"focus",)" + x + "}",
       view(6, 102, "XTerm", "Xterm")},
      {"a floating view", kSwayWindowEvent, R"({"change":"focus",)" + floating + "}", view(7, 103, "foot", "Dialog")},
      {"the front view's new title", kSwayWindowEvent, R"({"change":"title",)" + renamed + "}",
       view(5, 101, "moving_client.py", "Native 2")},
      {"another view's new title", kSwayWindowEvent, R"({"change":"title",)" + x + "}", front},
      {"the front view closes", kSwayWindowEvent, R"({"change":"close",)" + native + "}", std::nullopt},
      {"another view closes", kSwayWindowEvent, R"({"change":"close",)" + x + "}", front},
      {"a view is made", kSwayWindowEvent, R"({"change":"new",)" + x + "}", front},
      {"an empty workspace in front", kSwayWorkspaceEvent, emptyWorkspace, std::nullopt},
      {"a workspace with windows (its view's own event follows)", kSwayWorkspaceEvent, fullWorkspace, front},
      {"a workspace made", kSwayWorkspaceEvent, R"({"change":"init","current":{"type":"workspace","nodes":[]}})", front},
      {"no JSON", kSwayWindowEvent, "{\"change\":", front},
  };
  for (const auto& c : cases) {
    const auto after = swayFrontAfter(front, SwayMessage{c.type, c.json});
    ASSERT_EQ(after.has_value(), c.after.has_value()) << c.what;
    if (!after) continue;
    EXPECT_EQ(std::tie(after->id, after->pid, after->appId, after->title),
              std::tie(c.after->id, c.after->pid, c.after->appId, c.after->title))
        << c.what;
  }
  // With nothing in front, a view's focus still counts.
  EXPECT_TRUE(swayFrontAfter(std::nullopt, SwayMessage{kSwayWindowEvent, R"({"change":"focus",)" + native + "}"}));
}

TEST(WaylandWindows, ToplevelsTakeSwaysPlacesElseTheirOutputs) {
  const std::vector<SwayWindow> sway = {{5, 101, "foot", "same", Rect{0, 0, 960, 1080}, true, false},
                                        {6, 102, "foot", "same", Rect{960, 0, 960, 1080}, true, true}};
  const std::vector<Rect> outputs = {Rect{0, 0, 1920, 1080}, Rect{1920, 0, 1280, 1024}};
  ForeignToplevel first{"same", "foot", false, false, {0}};
  ForeignToplevel second{"same", "foot", true, false, {0}};
  ForeignToplevel gone{"closed since", "foot", false, false, {0}};
  ForeignToplevel minimized{"other", "app", false, true, {1}};

  // Two windows alike each take their own of sway's, the active one first;
  // one sway no longer knows is left out.
  auto joined = joinWindows(std::vector{first, second, gone}, sway, outputs);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].id, 6u);
  EXPECT_TRUE(joined[0].activated);
  EXPECT_EQ(joined[1].id, 5u);
  EXPECT_EQ(joined[1].pid, 101);
  EXPECT_TRUE(joined[1].ownFrame);

  // Without sway: the output a window shows on, no process, an id of its own.
  joined = joinWindows(std::vector{first, minimized}, std::nullopt, outputs);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].frame, outputs[0]);
  EXPECT_TRUE(joined[0].onScreen);
  EXPECT_FALSE(joined[0].pid);
  EXPECT_FALSE(joined[0].ownFrame);
  EXPECT_EQ(joined[1].frame, outputs[1]);
  EXPECT_FALSE(joined[1].onScreen);
  EXPECT_NE(joined[0].id, joined[1].id);
  EXPECT_EQ(joinWindows(std::vector{first, minimized}, std::nullopt, outputs)[0].id, joined[0].id);

  // Without the protocol, sway's windows alone; with neither, none.
  EXPECT_EQ(joinWindows(std::nullopt, sway, outputs).size(), 2u);
  EXPECT_TRUE(joinWindows(std::nullopt, std::nullopt, outputs).empty());
}

}  // namespace
}  // namespace vorn::wayland

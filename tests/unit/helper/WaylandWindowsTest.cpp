// The window list of a wlroots desktop without a compositor: sway's tree
// read, and joined with the foreign-toplevel list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The event log's rules through a world of stand-ins: a host clock moved by
// hand, targets and front windows set by the test. Each test reads the
// lines the log wrote.
#include "events/EventLog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "events/EventTap.hpp"
#include "wayland/CastPointer.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kOrigin = 1'000 * kMs;  // the take clock starts here

struct FakeWorld {
  std::atomic<uint64_t> now{kOrigin};
  std::mutex m;
  std::optional<AxTarget> target;         // under the pointer and focused alike
  std::optional<int32_t> owner;           // the window server's word on both; absent: it cannot say
  std::optional<FrontWindow> front;
  std::map<uint64_t, int32_t> windows;    // the window server's maker of each window still known
  std::atomic<bool> secure{false};

  EventLogWorld world() {
    EventLogWorld w;
    w.now = [this] { return now.load(); };
    // The accessibility service sees every window at a point, covered ones
    // too, unless asked for one process's windows.
    w.targetAt = [this](ScreenPoint, int32_t pid) -> std::optional<AxTarget> {
      std::lock_guard l(m);
      if (pid != 0 && (!target || target->pid != pid)) return std::nullopt;
      return target;
    };
    w.focusedTarget = [this] { std::lock_guard l(m); return target; };
    w.processAt = [this](ScreenPoint) { std::lock_guard l(m); return owner; };
    w.focusedProcess = [this] { std::lock_guard l(m); return owner; };
    w.processOfWindow = [this](uint64_t window) -> std::optional<int32_t> {
      std::lock_guard l(m);
      auto it = windows.find(window);
      return it == windows.end() ? 0 : it->second;  // 0: its client has gone
    };
    w.frontWindow = [this] { std::lock_guard l(m); return front; };
    w.secureInputOn = [this] { return secure.load(); };
    return w;
  }
};

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("events-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl");
    clock_->start(kOrigin);
    log_ = std::make_unique<EventLog>(path_.string(), clock_, std::set<int32_t>{66}, fake_.world());
  }
  void TearDown() override {
    log_.reset();
    fs::remove(path_);
  }
  std::vector<Json> lines() {
    log_->drain();
    std::ifstream in(path_);
    std::vector<Json> out;
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  /// Waits (at most 5 s) until the log has written `count` lines.
  std::vector<Json> waitForLines(size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto all = lines();
      if (all.size() >= count || std::chrono::steady_clock::now() > until) return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  fs::path path_;
  FakeWorld fake_;
  std::shared_ptr<TakeClock> clock_ = std::make_shared<TakeClock>();
  std::unique_ptr<EventLog> log_;
};

AxTarget button(int32_t pid) { return AxTarget{"AXButton", "", "Save", "Fixture", Rect{1, 2, 3, 4}, false, pid}; }

TEST_F(EventLogTest, MovesAreThinnedOnHostInstants) {
  const uint64_t t0 = kOrigin + 100 * kMs;
  for (uint64_t at : {t0, t0 + 20 * kMs, t0 + 33'333'333, t0 + 40 * kMs, t0 + 66'666'666})
    log_->move({10.5, 20.125}, at);
  auto all = lines();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].dump(), R"({"t":100,"type":"move","x":10.5,"y":20.13})");
  EXPECT_EQ(all[1]["t"], 133);
  EXPECT_EQ(all[2]["t"], 166);
}

// A Wayland session's pointer: a display's cast publishes where its buffers
// show the pointer, the session's tap hands the places to the log on its own
// thread, and the same gate thins them; nothing comes once the tap stopped.
TEST_F(EventLogTest, MovesFromTheScreenCastGoThroughTheMoveGate) {
  // The right-hand monitor of two, at scale 2.
  const wayland::CastPlacement placement{Rect{1920, 0, 1280, 720}, 0, 0, 2560, 1440};
  EventTap tap(*log_, wayland::makeCastPointerTap());
  tap.start();
  const uint64_t t0 = kOrigin + 100 * kMs;
  const uint64_t times[] = {t0, t0 + 20 * kMs, t0 + 33'333'333, t0 + 40 * kMs, t0 + 66'666'666};
  for (int i = 0; i < 5; ++i)
    wayland::publishCastPointer(*wayland::desktopPointOf(100 + i, 51, placement), times[i]);
  auto all = waitForLines(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].dump(), R"({"t":100,"type":"move","x":1970,"y":25.5})");
  EXPECT_EQ(all[1].dump(), R"({"t":133,"type":"move","x":1971,"y":25.5})");
  EXPECT_EQ(all[2].dump(), R"({"t":166,"type":"move","x":1972,"y":25.5})");
  tap.stop();
  wayland::publishCastPointer({1, 1}, t0 + 200 * kMs);
  EXPECT_EQ(lines().size(), 3u);
}

TEST_F(EventLogTest, PressesOfExcludedProcessesAreDroppedWithTheirReleases) {
  const uint64_t t = kOrigin + 10 * kMs;
  log_->button(false, PointerButton::left, {1, 1}, 1, t);  // its press came before the take
  fake_.target = button(66);
  log_->button(true, PointerButton::left, {1, 1}, 1, t);
  log_->drain();
  fake_.target = button(7);
  log_->button(true, PointerButton::right, {1, 1}, 1, t);  // another button keeps its own pairing
  log_->button(false, PointerButton::left, {1, 1}, 1, t);
  log_->button(false, PointerButton::right, {1, 1}, 1, t);
  log_->button(true, PointerButton::left, {5, 6}, 2, t);
  log_->button(false, PointerButton::left, {5, 6}, 2, t);
  auto all = lines();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].dump(), R"({"t":10,"type":"up","button":"left","x":1,"y":1,"clickCount":1})");
  EXPECT_EQ(all[1]["button"], "right");
  EXPECT_EQ(all[1]["target"].dump(),
            R"({"role":"AXButton","label":"Save","secure":false,"app":"Fixture","frame":{"x":1,"y":2,"w":3,"h":4}})");
  EXPECT_EQ(all[2]["type"], "up");
  EXPECT_EQ(all[3].dump(), R"({"t":10,"type":"down","button":"left","x":5,"y":6,"clickCount":2,"target":)" +
                               all[1]["target"].dump() + "}");
  EXPECT_FALSE(all[4].contains("target"));
}

TEST_F(EventLogTest, ClicksAndKeysBelongToTheProcessOfTheWindowOnTop) {
  struct Case {
    std::optional<int32_t> owner;    // of the window under the pointer and with the focus
    std::optional<AxTarget> element;  // what the accessibility service finds at the point, in any window
    bool logged;
    std::optional<std::string> label;  // of the click's target
  };
  const std::vector<Case> cases = {
      {66, std::nullopt, false, {}},           // an excluded application without accessibility
      {66, button(7), false, {}},              // … over another application's button
      {8, button(7), true, {}},                // a window over another application's button
      {7, button(7), true, "Save"},            // the button in the window on top
      {0, button(7), true, {}},                // no window there, or one of an unknown process
      {std::nullopt, button(7), true, "Save"},  // the window server cannot say
      {std::nullopt, button(66), false, {}},
  };
  const uint64_t t = kOrigin + 10 * kMs;
  for (size_t i = 0; i < cases.size(); ++i) {
    {
      std::lock_guard l(fake_.m);
      fake_.owner = cases[i].owner;
      fake_.target = cases[i].element;
    }
    log_->button(true, PointerButton::left, {double(i), 0}, 1, t);
    log_->button(false, PointerButton::left, {double(i), 0}, 1, t);
    log_->key(kUnnamedKeyCode, "k", "k", {}, t);
    log_->drain();
  }
  auto all = lines();
  size_t at = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    if (!cases[i].logged) continue;
    ASSERT_LE(at + 3, all.size()) << Json(all).dump();
    EXPECT_EQ(all[at]["type"], "down");
    EXPECT_EQ(all[at]["x"], i);
    EXPECT_EQ(all[at].contains("target"), cases[i].label.has_value()) << all[at].dump();
    if (cases[i].label) {
      EXPECT_EQ(all[at]["target"]["label"], *cases[i].label);
    }
    EXPECT_EQ(all[at + 1]["type"], "up");
    EXPECT_EQ(all[at + 2]["key"], "k");
    at += 3;
  }
  EXPECT_EQ(at, all.size()) << Json(all).dump();
}

TEST_F(EventLogTest, AKeyBelongsToTheWindowFocusedWhenItWasPressed) {
  // The queue gets to each key after the focus moved on: to a plain field
  // of process 7, which is neither excluded nor ever seen secure.
  const AxTarget password{"AXSecureTextField", "", "", "", std::nullopt, true, 8};
  const AxTarget field{"AXTextField", "", "Search", "", std::nullopt, false, 7};
  {
    std::lock_guard l(fake_.m);
    fake_.windows = {{0x500001, 66}, {0x600001, 8}};
  }
  struct Step {
    InputOwner owner;  // as the tap saw it at the press
    std::optional<AxTarget> now;  // the element focused when the queue gets there
    std::string shown;             // "": no line
    bool target = false;
  };
  const Step steps[] = {
      {{0, 66}, field, ""},                             // an excluded process's window
      {{0x500001, std::nullopt}, field, ""},            // … known by its window only
      {{0x700001, std::nullopt}, field, ""},            // a window whose client has gone
      {{0x600001, std::nullopt}, password, "•", true},  // process 8, in its password field
      {{0, 8}, field, "•"},                             // still process 8's: its last focus decides
      {{0x600001, 8}, std::nullopt, "•"},
      {{}, field, "g", true},                           // the tap could not say: the focus now decides
      {{0, 7}, field, "h", true},
  };
  const char letters[] = "abcdefgh";
  for (size_t i = 0; i < std::size(steps); ++i) {
    {
      std::lock_guard l(fake_.m);
      fake_.owner = 7;
      fake_.target = steps[i].now;
    }
    const std::string letter(1, letters[i]);
    log_->key(kUnnamedKeyCode, letter, letter, {}, kOrigin, steps[i].owner);
    log_->drain();
  }
  auto all = lines();
  size_t at = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    if (steps[i].shown.empty()) continue;
    ASSERT_LT(at, all.size()) << Json(all).dump();
    EXPECT_EQ(all[at]["key"], steps[i].shown) << all[at].dump();
    EXPECT_EQ(all[at].contains("target"), steps[i].target) << all[at].dump();
    ++at;
  }
  EXPECT_EQ(at, all.size()) << Json(all).dump();
}

TEST_F(EventLogTest, APressBelongsToTheWindowThereWhenItWasPressed) {
  struct Case {
    std::optional<int32_t> then;  // the process at the point at the press, as the tap knew it
    int32_t now;                  // the one there when the queue gets to the press
    bool logged;
  };
  const Case cases[] = {{66, 7, false}, {7, 66, true}, {std::nullopt, 66, false}, {std::nullopt, 7, true}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    {
      std::lock_guard l(fake_.m);
      fake_.owner = cases[i].now;
      fake_.target = button(7);
    }
    log_->button(true, PointerButton::left, {double(i), 0}, 1, kOrigin, InputOwner{0, cases[i].then});
    log_->button(false, PointerButton::left, {double(i), 0}, 1, kOrigin);
    log_->drain();
  }
  std::vector<double> logged;
  for (const auto& line : lines()) logged.push_back(line["x"]);
  EXPECT_EQ(logged, (std::vector<double>{1, 1, 3, 3}));
}

TEST_F(EventLogTest, KeysAreNamedAndHiddenWhenSecure) {
  const uint64_t t = kOrigin + 7 * kMs;
  KeyModifiers all{true, true, true, true};
  log_->key(36, "\r", "\r", all, t);                           // named
  log_->key(kUnnamedKeyCode, "\x03", "c", {false, false, false, true}, t);  // ctrl+c
  log_->key(kUnnamedKeyCode, "", "", {}, t);                   // a dead key: no line
  log_->drain();
  fake_.secure = true;
  log_->key(kUnnamedKeyCode, "x", "x", {false, true, false, false}, t);
  log_->key(kUnnamedKeyCode, std::nullopt, std::nullopt, {}, t);  // nameless, even when secure
  log_->drain();
  fake_.secure = false;
  {
    AxTarget password{"AXSecureTextField", "", "", "", std::nullopt, true, 9};
    std::lock_guard l(fake_.m);
    fake_.target = password;
  }
  log_->key(kUnnamedKeyCode, "p", "p", {}, t);
  log_->drain();
  fake_.target = button(66);
  log_->drain();
  log_->key(kUnnamedKeyCode, "q", "q", {}, t);  // into an excluded application
  auto lines = this->lines();
  ASSERT_EQ(lines.size(), 4u) << Json(lines).dump();
  EXPECT_EQ(lines[0].dump(), R"({"t":7,"type":"key","key":"enter","mods":["cmd","shift","alt","ctrl"],"secure":false})");
  EXPECT_EQ(lines[1]["key"], "c");
  EXPECT_EQ(lines[2].dump(), R"({"t":7,"type":"key","key":"•","mods":["shift"],"secure":true})");
  EXPECT_EQ(lines[3]["key"], "•");
  EXPECT_EQ(lines[3]["target"]["role"], "AXSecureTextField");
}

TEST_F(EventLogTest, AFieldSeenSecureStaysSecureWhileLookupsSayNothing) {
  const AxTarget password{"AXSecureTextField", "", "", "", std::nullopt, true, 9};
  const AxTarget field{"AXTextField", "", "Search", "", std::nullopt, false, 9};
  const AxTarget silent{"", "", "", "", std::nullopt, false, 9};  // its application did not answer
  struct Step {
    std::optional<AxTarget> target;
    std::optional<int32_t> front;
    bool press;  // a press of the pointer, else a key
    std::string shown;
  };
  const Step steps[] = {
      {password, 9, false, "•"},
      {std::nullopt, 9, false, "•"},   // nothing known: the application's last focus decides
      {silent, std::nullopt, false, "•"},
      {std::nullopt, 7, false, "d"},   // an application never seen in a password field
      {std::nullopt, std::nullopt, false, "•"},  // no front window: the last one seen stands in
      {field, 9, false, "f"},          // a lookup says otherwise
      {std::nullopt, 9, false, "g"},
      {password, 9, true, ""},         // a press in a password field takes the focus there
      {std::nullopt, 9, false, "•"},
  };
  const char letters[] = "abcdefghi";
  for (size_t i = 0; i < std::size(steps); ++i) {
    {
      std::lock_guard l(fake_.m);
      fake_.target = steps[i].target;
      fake_.front = steps[i].front ? std::optional<FrontWindow>(FrontWindow{*steps[i].front, "", "", ""}) : std::nullopt;
    }
    const std::string letter(1, letters[i]);
    if (steps[i].press)
      log_->button(true, PointerButton::left, {1, 1}, 1, kOrigin);
    else
      log_->key(kUnnamedKeyCode, letter, letter, {}, kOrigin);
    log_->drain();
  }
  std::vector<Json> keys;
  for (const auto& line : lines())
    if (line["type"] == "key") keys.push_back(line);
  std::vector<const Step*> keySteps;
  for (const auto& step : steps)
    if (!step.press) keySteps.push_back(&step);
  ASSERT_EQ(keys.size(), keySteps.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const Step& step = *keySteps[i];
    EXPECT_EQ(keys[i]["key"], step.shown) << i;
    EXPECT_EQ(keys[i]["secure"], step.shown == "•") << i;
    // Only what a lookup found is a target.
    EXPECT_EQ(keys[i].contains("target"), step.target && !step.target->role.empty()) << i;
  }
}

TEST_F(EventLogTest, CloseWritesQueuedKeysWithoutWaitingForTheirLookups) {
  // The lookup hangs until the log abandons it (or, should it never, long
  // after the test would have failed).
  const AxTarget password{"AXSecureTextField", "", "", "", std::nullopt, true, 9};
  auto abandoned = std::make_shared<std::promise<void>>();
  std::shared_future<void> whenAbandoned = abandoned->get_future().share();
  std::atomic<int> lookups{0};
  std::atomic<bool> answeredByAbandon{true};
  EventLogWorld world = fake_.world();
  world.focusedTarget = [&, whenAbandoned]() -> std::optional<AxTarget> {
    if (lookups++ == 0) return password;
    if (whenAbandoned.wait_for(std::chrono::seconds(10)) != std::future_status::ready) answeredByAbandon = false;
    return std::nullopt;
  };
  auto once = std::make_shared<std::once_flag>();
  world.abandonLookups = [abandoned, once] { std::call_once(*once, [&] { abandoned->set_value(); }); };
  log_ = std::make_unique<EventLog>(path_.string(), clock_, std::set<int32_t>{}, world);
  for (const char* letter : {"a", "b", "c"}) log_->key(kUnnamedKeyCode, letter, letter, {}, kOrigin + 5 * kMs);
  log_->close();
  EXPECT_TRUE(answeredByAbandon);
  std::ifstream in(path_);
  std::vector<Json> all;
  for (std::string line; std::getline(in, line);) all.push_back(Json::parse(line));
  ASSERT_EQ(all.size(), 3u);
  for (const auto& line : all) EXPECT_EQ(line["key"], "•");
}

TEST_F(EventLogTest, TypedKeysShareTheirInstant) {
  log_->typed({"a", "enter", "b"}, false, button(7), kOrigin + 50 * kMs);
  log_->typed({"x"}, false, button(66), kOrigin + 51 * kMs);
  log_->typed({"x", "y"}, true, button(7), kOrigin + 52 * kMs);
  auto all = lines();
  ASSERT_EQ(all.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(all[i]["t"], 50);
  EXPECT_EQ(all[1]["key"], "enter");
  EXPECT_EQ(all[1]["mods"], Json::array());
  EXPECT_EQ(all[4]["key"], "•");
  EXPECT_EQ(all[4]["secure"], true);
}

TEST_F(EventLogTest, ScrollsAreSummedAndTheTailFlushed) {
  const uint64_t t = kOrigin + 200 * kMs;
  log_->scroll({5, 5}, 0, -3, t);
  fake_.now = t + 100 * kMs;  // the flush sees a time past the gate
  log_->scroll({6, 7}, 1, -2, t + 30 * kMs);
  log_->scroll({8, 9}, 0, -4, t + 50 * kMs);
  auto all = waitForLines(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].dump(), R"({"t":200,"type":"scroll","x":5,"y":5,"dx":0,"dy":-3})");
  EXPECT_EQ(all[1].dump(), R"({"t":300,"type":"scroll","x":8,"y":9,"dx":1,"dy":-6})");
}

TEST_F(EventLogTest, NothingIsLoggedWhilePausedNorAfterClose) {
  clock_->pause(kOrigin + 100 * kMs);
  fake_.target = button(7);
  log_->move({1, 1}, kOrigin + 150 * kMs);
  log_->button(true, PointerButton::left, {1, 1}, 1, kOrigin + 150 * kMs);
  log_->key(0, "a", "a", {}, kOrigin + 150 * kMs);
  log_->scroll({1, 1}, 0, 1, kOrigin + 150 * kMs);
  EXPECT_TRUE(lines().empty());
  clock_->resume(kOrigin + 200 * kMs);
  // The paused press changed nothing: this move is the gate's first.
  log_->move({2, 2}, kOrigin + 210 * kMs);
  log_->scroll({3, 3}, 0, 1, kOrigin + 220 * kMs);
  fake_.now = kOrigin + 240 * kMs;                   // every flush finds the gate closed
  log_->scroll({4, 4}, 0, 2, kOrigin + 230 * kMs);  // held back by the coalescer
  log_->drain();
  clock_->pause(kOrigin + 235 * kMs);
  log_->close();
  log_->move({9, 9}, kOrigin + 450 * kMs);
  std::ifstream in(path_);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], R"({"t":110,"type":"move","x":2,"y":2})");
  EXPECT_EQ(all[1], R"({"t":120,"type":"scroll","x":3,"y":3,"dx":0,"dy":1})");
  // The held tail goes out at close, stamped with the elapsed time of the
  // paused take.
  EXPECT_EQ(all[2], R"({"t":135,"type":"scroll","x":4,"y":4,"dx":0,"dy":2})");
}

TEST_F(EventLogTest, InputHandedOverBeforeAPauseIsLoggedThoughTheQueueReachesItAfter) {
  // A slow target lookup holds the queue while the take pauses.
  std::promise<void> lookupStarted, lookupMayEnd;
  std::shared_future<void> mayEnd = lookupMayEnd.get_future().share();
  EventLogWorld world = fake_.world();
  world.targetAt = [&, mayEnd](ScreenPoint, int32_t) -> std::optional<AxTarget> {
    lookupStarted.set_value();
    mayEnd.wait();
    return std::nullopt;
  };
  log_ = std::make_unique<EventLog>(path_.string(), clock_, std::set<int32_t>{}, world);
  log_->button(true, PointerButton::left, {1, 1}, 1, kOrigin + 10 * kMs);
  lookupStarted.get_future().wait();
  log_->move({2, 2}, kOrigin + 20 * kMs);
  log_->key(0, "a", "a", {}, kOrigin + 30 * kMs);
  clock_->pause(kOrigin + 40 * kMs);
  log_->move({3, 3}, kOrigin + 50 * kMs);  // inside the pause
  lookupMayEnd.set_value();
  auto all = lines();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["type"], "down");
  EXPECT_EQ(all[1].dump(), R"({"t":20,"type":"move","x":2,"y":2})");
  EXPECT_EQ(all[2]["t"], 30);
}

TEST_F(EventLogTest, FocusLinesFollowProcessAndTitle) {
  fake_.front = FrontWindow{7, "Editor", "org.example.Editor", "a.txt"};
  fake_.now = kOrigin + 40 * kMs;
  log_->startFocusWatch();
  auto all = waitForLines(1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].dump(), R"({"t":40,"type":"focus","app":"Editor","bundleId":"org.example.Editor","title":"a.txt"})");
  {
    std::lock_guard l(fake_.m);
    fake_.front->app = "Renamed";  // the name alone is no change
  }
  {
    std::lock_guard l(fake_.m);
    fake_.front = FrontWindow{66, "Excluded", "", "x"};
  }
  {
    std::lock_guard l(fake_.m);
    fake_.front = FrontWindow{7, "Editor", "org.example.Editor", "b.txt"};
  }
  all = waitForLines(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["title"], "b.txt");
  log_->stopFocusWatch();
}

}  // namespace
}  // namespace vorn

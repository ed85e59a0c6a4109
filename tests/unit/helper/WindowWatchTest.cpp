// The window probe's reading of the window server, against a described
// server; and, on the headless desktop (tests/e2e/record_window_watch.sh sets
// VORN_TEST_DESKTOP=1; elsewhere those tests skip), the probe and the
// accessibility watch against a real window that then closes.
#include "commands/record/WindowWatch.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;

class ListedWindows final : public WindowServer {
 public:
  std::vector<DisplayDescription> activeDisplays() override { return {}; }
  std::vector<WindowListEntry> onScreenWindowList() override { return {}; }
  std::optional<WindowListEntry> windowDescription(uint32_t) override {
    if (descriptionFails) throw std::runtime_error("no answer");
    return description;
  }
  std::vector<WindowListEntry> windowList() override {
    if (listFails) throw std::runtime_error("no answer");
    return list;
  }
  std::optional<int32_t> frontmostApplicationPID() override { return frontmost; }

  std::optional<WindowListEntry> description;
  std::vector<WindowListEntry> list;
  std::optional<int32_t> frontmost;
  bool descriptionFails = false;
  bool listFails = false;
};

WindowListEntry entry(uint32_t number, std::optional<int32_t> owner, std::optional<bool> onScreen) {
  WindowListEntry e;
  e.windowNumber = number;
  e.ownerPID = owner;
  e.isOnscreen = onScreen;
  return e;
}

TEST(ProbeWindow, ReadsTheEntryOfTheWindowElseTheWholeList) {
  struct Case {
    std::string name;
    std::function<void(ListedWindows&)> arrange;
    WindowProbe probe;
  } cases[] = {
      {"own entry, on screen, frontmost", [](ListedWindows& w) { w.description = entry(7, 40, true); },
       {true, true, true, false}},
      {"own entry, hidden", [](ListedWindows& w) { w.description = entry(7, 40, false); }, {true, false, true, false}},
      {"another application in front",
       [](ListedWindows& w) {
         w.description = entry(7, 40, true);
         w.frontmost = 41;
       },
       {true, true, false, false}},
      {"no owner, no on-screen flag",
       [](ListedWindows& w) {
         w.description = entry(7, std::nullopt, std::nullopt);
         w.frontmost = 0;
       },
       {true, false, true, false}},
      {"entry of another window: the list decides",
       [](ListedWindows& w) {
         w.description = entry(8, 40, true);
         w.list = {entry(9, 40, true), entry(7, 40, false)};
       },
       {true, false, true, false}},
      {"no entry, found in the list",
       [](ListedWindows& w) { w.list = {entry(7, 40, true)}; }, {true, true, true, false}},
      {"in neither", [](ListedWindows& w) { w.list = {entry(9, 40, true)}; }, {false, false, false, false}},
      {"the server does not answer",
       [](ListedWindows& w) {
         w.descriptionFails = true;
         w.listFails = true;
       },
       {false, false, false, false}},
      {"the entry fails, the list answers",
       [](ListedWindows& w) {
         w.descriptionFails = true;
         w.list = {entry(7, 40, true)};
       },
       {true, true, true, false}},
  };
  for (const auto& c : cases) {
    ListedWindows windows;
    windows.frontmost = 40;
    c.arrange(windows);
    EXPECT_EQ(probeWindow(windows, 7, false), c.probe) << c.name;
    WindowProbe destroyed = c.probe;
    destroyed.axDestroyed = true;
    EXPECT_EQ(probeWindow(windows, 7, true), destroyed) << c.name;
  }
}

TEST(WindowCloseWatcher, HearsTheDestructionOnceStartedAndKeepsIt) {
  std::function<void()> destroy;
  std::string title;
  WindowCloseWatcher watcher([&](int32_t, const std::string& t, const Rect&, std::function<void()> onDestroyed) {
    title = t;
    destroy = std::move(onDestroyed);
    return std::make_unique<WindowElementWatch>();
  });
  CaptureWindow window;
  window.title = "Notes";
  EXPECT_TRUE(watcher.start(window, 42));
  EXPECT_EQ(title, "Notes");
  EXPECT_FALSE(watcher.destroyed());
  destroy();
  EXPECT_TRUE(watcher.destroyed());
  watcher.stop();
  EXPECT_TRUE(watcher.destroyed());

  WindowCloseWatcher blind([](int32_t, const std::string&, const Rect&, std::function<void()>) { return nullptr; });
  EXPECT_FALSE(blind.start(window, 42));
}

// ---- on the headless desktop ----

bool desktopRuns() {
  const char* on = std::getenv("VORN_TEST_DESKTOP");
  return on && std::string(on) == "1" && std::getenv("DISPLAY");
}

/// A window of tests/e2e/lib/fixture_window.py; its process is ended on
/// scope exit.
class FixtureWindow {
 public:
  explicit FixtureWindow(const std::string& title) {
    const auto script = (std::filesystem::path(__FILE__).parent_path() / "../../e2e/lib/fixture_window.py");
    const std::string command = "/usr/bin/python3 '" + script.lexically_normal().string() + "' --title '" + title +
                                "' --pos 300,200 --size 320x240 2>/dev/null";
    pipe_ = ::popen(command.c_str(), "r");
    if (!pipe_) throw std::runtime_error("popen");
    unsigned long id = 0;
    int pid = 0;
    if (std::fscanf(pipe_, "%lu %d", &id, &pid) != 2) throw std::runtime_error("the fixture window did not appear");
    id_ = static_cast<uint32_t>(id);
    pid_ = pid;
  }
  ~FixtureWindow() {
    close();
    ::pclose(pipe_);
  }
  void close() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  uint32_t id() const { return id_; }
  int32_t pid() const { return pid_; }

 private:
  FILE* pipe_ = nullptr;
  uint32_t id_ = 0;
  int32_t pid_ = 0;
};

/// Runs the default main context (AT-SPI's) until `done` or 15 s.
bool iterateUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(WindowWatchDesktop, ProbesFollowTheWindowUntilItCloses) {
  if (!desktopRuns()) GTEST_SKIP() << "needs the headless desktop (tests/e2e/record_window_watch.sh)";
  FixtureWindow window("Probed");
  const WindowProbe open = probeWindow(windowServer(), window.id(), false);
  EXPECT_TRUE(open.listed);
  EXPECT_TRUE(open.onScreen);
  window.close();
  EXPECT_TRUE(iterateUntil([&] { return !probeWindow(windowServer(), window.id(), false).listed; }));
}

TEST(WindowWatchDesktop, TheAccessibleWindowIsFoundByTitleAndItsEndIsHeard) {
  if (!desktopRuns()) GTEST_SKIP() << "needs the headless desktop (tests/e2e/record_window_watch.sh)";
  FixtureWindow window("Watched");
  const Rect frame{300, 200, 320, 240};
  // The toolkit registers its window with the accessibility bus a moment
  // after it shows it.
  bool destroyed = false;
  std::unique_ptr<WindowElementWatch> watch;
  ASSERT_TRUE(iterateUntil([&] {
    watch = watchWindowElement(window.pid(), "Watched", frame, 500, [&] { destroyed = true; });
    return watch != nullptr;
  }));
  EXPECT_EQ(watchWindowElement(window.pid(), "Another title", frame, 500, [] {}), nullptr);
  EXPECT_EQ(watchWindowElement(window.pid() + 100000, "Watched", frame, 500, [] {}), nullptr);
  EXPECT_FALSE(destroyed);
  window.close();
  EXPECT_TRUE(iterateUntil([&] { return destroyed; }));
}

}  // namespace
}  // namespace vorn

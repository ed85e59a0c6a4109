// The rules of a Wayland session that need no compositor: which session
// this is, where screen-cast grants are kept and how, which pixels an area
// of a cast picture is, and the ids of monitors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>
#include <fstream>
#include <string>

#include "DisplaySession.hpp"
#include "wayland/CastPointer.hpp"
#include "wayland/PortalStream.hpp"
#include "wayland/RestoreTokens.hpp"
#include "wayland/WaylandOutputs.hpp"
#include "vorn/core/Keys.hpp"

namespace vorn::wayland {
namespace {

TEST(DisplaySession, WaylandWhereEitherVariableSaysSoElseX11) {
  struct Case {
    const char* waylandDisplay;
    const char* sessionType;
    DisplaySession want;
  };
  const Case cases[] = {
      {"wayland-0", nullptr, DisplaySession::wayland},
      {"wayland-1", "x11", DisplaySession::wayland},  // DISPLAY beside it names Xwayland
      {nullptr, "wayland", DisplaySession::wayland},
      {"", "wayland", DisplaySession::wayland},
      {nullptr, nullptr, DisplaySession::x11},
      {"", "x11", DisplaySession::x11},
      {nullptr, "tty", DisplaySession::x11},
      {nullptr, "Wayland", DisplaySession::x11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(displaySessionFor(c.waylandDisplay, c.sessionType), c.want)
        << (c.waylandDisplay ? c.waylandDisplay : "(unset)") << " " << (c.sessionType ? c.sessionType : "(unset)");
}

TEST(RestoreTokens, OnlyUuidsAreTokens) {
  EXPECT_TRUE(isRestoreToken("03eb31b1-83a1-46ed-96d0-db2d76ee954d"));
  EXPECT_TRUE(isRestoreToken("ABCDEF01-2345-6789-abcd-ef0123456789"));
  for (const char* bad : {"", "03eb31b1-83a1-46ed-96d0-db2d76ee954", "03eb31b1-83a1-46ed-96d0-db2d76ee954dd",
                          "03eb31b1x83a1-46ed-96d0-db2d76ee954d", "03eb31b1-83a1-46ed-96d0-db2d76ee954g",
                          "../../../../../../etc/passwd-aaaaaaaa"})
    EXPECT_FALSE(isRestoreToken(bad)) << bad;
}

TEST(RestoreTokens, KeptUnderTheStateHomeElseHome) {
  EXPECT_EQ(restoreTokenFolder("/s", "/h"), "/s/vorn-recorder-helper");
  EXPECT_EQ(restoreTokenFolder(nullptr, "/h"), "/h/.local/state/vorn-recorder-helper");
  EXPECT_EQ(restoreTokenFolder("relative", "/h"), "/h/.local/state/vorn-recorder-helper");
  EXPECT_EQ(restoreTokenFolder("", "/h"), "/h/.local/state/vorn-recorder-helper");
  EXPECT_EQ(restoreTokenFolder(nullptr, nullptr), "");
  EXPECT_EQ(restoreTokenFolder(nullptr, "relative"), "");
}

class RestoreTokenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorn-tokens-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* old = std::getenv("XDG_STATE_HOME");
    if (old) saved_ = old;
    ::setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_STATE_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(root_);
  }
  std::string folder() const { return root_ + "/state/vorn-recorder-helper"; }

  std::string root_;
  std::optional<std::string> saved_;
};

TEST_F(RestoreTokenFiles, EachKindKeepsItsOwnTokenPrivately) {
  const std::string monitor = "11111111-2222-3333-4444-555555555555";
  const std::string window = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  EXPECT_EQ(keptRestoreToken(CastSourceKind::monitor), std::nullopt);
  keepRestoreToken(CastSourceKind::monitor, monitor);
  keepRestoreToken(CastSourceKind::window, window);
  EXPECT_EQ(keptRestoreToken(CastSourceKind::monitor), monitor);
  EXPECT_EQ(keptRestoreToken(CastSourceKind::window), window);
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
  // A new grant replaces the old one whole; nothing else is left beside it.
  const std::string next = "99999999-8888-7777-6666-555555555555";
  keepRestoreToken(CastSourceKind::monitor, next);
  EXPECT_EQ(keptRestoreToken(CastSourceKind::monitor), next);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 2);
  forgetRestoreToken(CastSourceKind::monitor);
  EXPECT_EQ(keptRestoreToken(CastSourceKind::monitor), std::nullopt);
  EXPECT_EQ(keptRestoreToken(CastSourceKind::window), window);
}

TEST_F(RestoreTokenFiles, WhatIsNotATokenIsNeitherKeptNorRead) {
  keepRestoreToken(CastSourceKind::monitor, "not a token");
  EXPECT_FALSE(std::filesystem::exists(folder() + "/screencast-monitor.token"));
  std::filesystem::create_directories(folder());
  std::ofstream(folder() + "/screencast-monitor.token") << "garbage\n";
  EXPECT_EQ(keptRestoreToken(CastSourceKind::monitor), std::nullopt);
  // A link in the token's place is not followed.
  const std::string target = root_ + "/elsewhere";
  std::ofstream(target) << "11111111-2222-3333-4444-555555555555\n";
  std::filesystem::remove(folder() + "/screencast-monitor.token");
  std::filesystem::create_symlink(target, folder() + "/screencast-monitor.token");
  EXPECT_EQ(keptRestoreToken(CastSourceKind::monitor), std::nullopt);
}

TEST(PortalStream, AnAreaIsItsPixelsAtTheMonitorsScale) {
  struct Case {
    std::optional<Rect> part;
    double pointW;
    int pixelW, pixelH;
    PixelArea want;
  };
  const Case cases[] = {
      {std::nullopt, 1920, 1920, 1080, {0, 0, 1920, 1080}},
      {Rect{100, 50, 640, 480}, 1920, 1920, 1080, {100, 50, 640, 480}},
      {Rect{100, 50, 641, 480}, 1920, 1920, 1080, {100, 50, 642, 480}},    // odd: one more
      {Rect{100, 50, 640, 480}, 1280, 2560, 1440, {200, 100, 1280, 960}},  // twice as many pixels
      {Rect{1800, 1000, 200, 200}, 1920, 1920, 1080, {1800, 1000, 120, 80}},  // clipped
      {Rect{1919, 0, 1, 100}, 1920, 1920, 1080, {1919, 0, 0, 100}},          // odd at the edge: one less
      {Rect{10.5, 20.25, 99.5, 50}, 1920, 1920, 1080, {10, 20, 100, 52}},   // whole pixels outward
  };
  for (const auto& c : cases) EXPECT_EQ(pixelAreaOf(c.part, c.pointW, c.pixelW, c.pixelH), c.want);
}

TEST(PortalStream, AShareOfAnotherKindOrMonitorIsNotTheTarget) {
  const Rect screen{0, 0, 1920, 1080}, other{1920, 0, 1280, 1024};
  auto cast = [](std::optional<CastSourceKind> kind, std::optional<Rect> bounds) {
    PortalCast c;
    c.sourceKind = kind;
    c.logicalBounds = bounds;
    return c;
  };
  auto target = [](CastSourceKind kind, std::optional<Rect> display) {
    CastTarget t;
    t.kind = kind;
    t.display = display;
    return t;
  };
  using enum CastSourceKind;
  EXPECT_TRUE(castShows(cast(monitor, screen), target(monitor, screen)));
  EXPECT_TRUE(castShows(cast(std::nullopt, std::nullopt), target(monitor, screen)));  // told nothing
  EXPECT_TRUE(castShows(cast(window, std::nullopt), target(window, std::nullopt)));
  EXPECT_FALSE(castShows(cast(monitor, other), target(monitor, screen)));
  EXPECT_FALSE(castShows(cast(window, std::nullopt), target(monitor, screen)));  // a window grant for a display
  EXPECT_FALSE(castShows(cast(window, other), target(monitor, screen)));
  EXPECT_TRUE(castShows(cast(window, screen), target(monitor, screen)));  // wlroots names its outputs windows
  EXPECT_FALSE(castShows(cast(monitor, screen), target(window, std::nullopt)));  // and the other way round
}

TEST(PortalStream, TheCropIsThePictureAndAWindowsEmptyCropIsNone) {
  struct Case {
    std::optional<PixelArea> crop;
    bool window;
    std::optional<PixelArea> want;
  };
  const Case cases[] = {
      {std::nullopt, false, PixelArea{0, 0, 1920, 1080}},
      {std::nullopt, true, PixelArea{0, 0, 1920, 1080}},                   // a buffer of the window's own size
      {PixelArea{0, 0, 532, 359}, true, PixelArea{0, 0, 532, 359}},        // GNOME: the window at the top left
      {PixelArea{0, 0, 640, 400}, true, PixelArea{0, 0, 640, 400}},        // the window grew
      {PixelArea{1800, 1000, 400, 300}, true, PixelArea{1800, 1000, 120, 80}},  // clamped to the buffer
      {PixelArea{-10, -5, 100, 50}, false, PixelArea{0, 0, 100, 50}},
      {PixelArea{0, 0, 1, 1}, true, PixelArea{0, 0, 2, 2}},
      {PixelArea{0, 0, 0, 0}, true, std::nullopt},                         // the window is gone or hidden
      {PixelArea{0, 0, 532, 0}, true, std::nullopt},
      {PixelArea{0, 0, 0, 0}, false, PixelArea{0, 0, 1920, 1080}},         // a monitor's empty crop: the whole
  };
  for (const auto& c : cases)
    EXPECT_EQ(castPictureArea(c.crop, 1920, 1080, c.window), c.want)
        << (c.crop ? std::to_string(c.crop->w) + "x" + std::to_string(c.crop->h) : "none") << " " << c.window;
}

TEST(CastPointer, TheBuffersPointerIsPlacedOnItsMonitor) {
  struct Case {
    const char* what;
    CastPlacement placement;
    double x, y;
    std::optional<ScreenPoint> want;
  };
  const Rect main{0, 0, 1920, 1080}, right{1920, 0, 1280, 720};
  const Case cases[] = {
      {"the main monitor", {main, 0, 0, 1920, 1080}, 640.5, 212, ScreenPoint{640.5, 212}},
      {"top left", {main, 0, 0, 1920, 1080}, 0, 0, ScreenPoint{0, 0}},
      {"a monitor right of it", {right, 0, 0, 1280, 720}, 10, 20, ScreenPoint{1930, 20}},
      {"at scale 2", {right, 0, 0, 2560, 1440}, 101, 51, ScreenPoint{1970.5, 25.5}},
      {"a cropped buffer", {main, 8, 4, 1920, 1080}, 18, 14, ScreenPoint{10, 10}},
      {"left of the crop", {main, 8, 4, 1920, 1080}, 7, 14, std::nullopt},
      {"past the right edge", {main, 0, 0, 1920, 1080}, 1920, 5, std::nullopt},
      {"past the bottom", {main, 0, 0, 1920, 1080}, 5, 1080, std::nullopt},
      {"a window's cast", {std::nullopt, 0, 0, 640, 480}, 10, 10, std::nullopt},
      {"no format yet", {main, 0, 0, 0, 0}, 10, 10, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopPointOf(c.x, c.y, c.placement), c.want) << c.what;
}

TEST(CastPointer, TheBuffersTimeCountsWhenItIsTheHostClocksJustBefore) {
  constexpr uint64_t kMs = 1'000'000, arrival = 5'000 * kMs;
  EXPECT_EQ(castPointerTimeNs(arrival, arrival - 7 * kMs), arrival - 7 * kMs);
  EXPECT_EQ(castPointerTimeNs(arrival, arrival), arrival);
  EXPECT_EQ(castPointerTimeNs(arrival, 0), arrival);                    // none
  EXPECT_EQ(castPointerTimeNs(arrival, arrival + kMs), arrival);        // after its arrival
  EXPECT_EQ(castPointerTimeNs(arrival, arrival - 900 * kMs), arrival);  // another clock
  EXPECT_EQ(castPointerTimeNs(arrival, 40), arrival);
}

TEST(BusKeys, AKeysymAndItsModifiersAreTheKeyTheLogNames) {
  constexpr uint32_t kShift = 0x01, kLock = 0x02, kControl = 0x04, kAlt = 0x08, kNumLock = 0x10, kSuper = 0x40;
  struct Case {
    uint32_t keysym;
    uint32_t modifiers;
    std::optional<std::string> want;  // the log's name of the key
    KeyModifiers mods;
  };
  const Case cases[] = {
      {0x61, 0, "a", {}},
      {0x41, kShift, "A", {.shift = true}},
      {0x41, kLock, "A", {}},  // Caps Lock
      {0x63, kControl, "c", {.control = true}},
      {0x43, kControl | kShift, "c", {.shift = true, .control = true}},
      {0x76, kSuper, "v", {.command = true}},
      {0xe9, kNumLock, "\xC3\xA9", {}},                 // é
      {0x20ac, kAlt, "\xE2\x82\xAC", {.alt = true}},    // €
      {0xff0d, 0, "enter", {}},                         // Return
      {0xfe20, kShift, "tab", {.shift = true}},         // ISO_Left_Tab
      {0x20, 0, " ", {}},                               // space
      {0xffe1, 0, std::nullopt, {}},                    // Shift_L alone
      {0x1008ff13, 0, std::nullopt, {}},                // a volume key
  };
  for (const auto& c : cases) {
    const KeyPress press = keyPressOf(BusKey{c.keysym, c.modifiers, 0, 7});
    EXPECT_EQ(keyName(press.code, press.characters, press.charactersIgnoringModifiers,
                      press.modifiers.command || press.modifiers.control),
              c.want)
        << std::hex << c.keysym;
    EXPECT_EQ(press.modifiers, c.mods) << std::hex << c.keysym;
    EXPECT_EQ(press.hostNs, 7u);
  }
}

/// Collects what a tap hands on: each input's time and kind.
class CollectingHandler final : public InputHandler {
 public:
  void move(const PointerMove& e) override { add(e.hostNs, 'm'); }
  void button(const ButtonEvent&) override {}
  void key(const KeyPress& e) override { add(e.hostNs, 'k'); }
  void scroll(const ScrollEvent&) override {}

  /// Waits (bounded) until `count` inputs came.
  std::vector<std::pair<uint64_t, char>> await(size_t count) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  void add(uint64_t t, char kind) {
    std::lock_guard guard(lock_);
    seen_.emplace_back(t, kind);
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<uint64_t, char>> seen_;
};

class FakeKeySource final : public KeySource {
 public:
  FakeKeySource(bool hears, bool every, int& starts, int& stops)
      : hears_(hears), every_(every), starts_(starts), stops_(stops) {}
  bool start() override {
    ++starts_;
    return hears_;
  }
  void stop() override { ++stops_; }
  bool everyApplication() const override { return every_; }

 private:
  bool hears_, every_;
  int& starts_;
  int& stops_;
};

TEST(BusKeys, TheSessionTapHandsOnKeysBesideMovesWhileItsKeySourceHears) {
  // The tap says what it hears: keys while its source hears them, of every
  // application where the source says so; moves where the casts carry the
  // pointer (the metadata cursor mode was offered).
  struct Case {
    bool hears, every, castsTell;
    InputReach reach;
  };
  for (const auto& c : {Case{true, true, true, {true, true, true}}, Case{false, true, true, {true, false, false}},
                        Case{true, false, false, {false, true, false}}}) {
    const bool hears = c.hears;
    int starts = 0, stops = 0;
    setCastsTellPointer(c.castsTell);
    auto tap = makeCastPointerTap(std::make_unique<FakeKeySource>(hears, c.every, starts, stops));
    auto handler = std::make_shared<CollectingHandler>();
    publishBusKey(BusKey{0x61, 0, 0, 1});  // before the start: nobody listens
    tap->start(handler);
    EXPECT_EQ(tap->reach(), c.reach) << hears << c.every << c.castsTell;
    publishCastPointer(ScreenPoint{1, 2}, 2);
    publishBusKey(BusKey{0x62, 0, 0, 3});
    const auto seen = handler->await(2);
    tap->stop();
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, char>>{{2, 'm'}, {3, 'k'}})) << hears;
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, hears ? 1 : 0);  // only a source that heard is withdrawn
  }
}

TEST(WaylandOutputs, IdsComeFromConnectorNames) {
  EXPECT_EQ(displayIdForConnector("Meta-0"), displayIdForConnector("Meta-0"));
  EXPECT_NE(displayIdForConnector("DP-1"), displayIdForConnector("DP-2"));
  EXPECT_NE(displayIdForConnector(""), 0u);
  EXPECT_TRUE(isBuiltinConnector("eDP-1"));
  EXPECT_TRUE(isBuiltinConnector("LVDS-1"));
  EXPECT_TRUE(isBuiltinConnector("DSI-1"));
  EXPECT_FALSE(isBuiltinConnector("DP-1"));
  EXPECT_FALSE(isBuiltinConnector("Meta-0"));
}

}  // namespace
}  // namespace vorn::wayland

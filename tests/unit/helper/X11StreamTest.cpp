// The X11 capture stream against a real headless desktop. These tests run
// only inside tests/e2e/x11_stream.sh, which starts the desktop and sets
// VORN_TEST_DESKTOP=1; elsewhere they skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ScreenCaptureService.hpp"
#include "vorn/core/Errors.hpp"

extern char** environ;

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Bounds on waits for the desktop: generous, since ctest runs other
// desktops beside this one on a loaded machine.
constexpr auto kWait = 15s;

bool desktopRuns() {
  const char* on = std::getenv("VORN_TEST_DESKTOP");
  return on && std::string(on) == "1" && std::getenv("DISPLAY");
}

#define REQUIRE_DESKTOP() \
  if (desktopRuns()) {                                                  \
  } else                                                                \
    GTEST_SKIP() << "needs the headless desktop (tests/e2e/x11_stream.sh)"

/// A child process with its standard output on a pipe, ended on scope exit.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The fixture's toolkit chatter is of no use to a test's reader.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~Child() {
    end(SIGTERM);
    ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// One line of its output, or none by the deadline.
  std::optional<std::string> line(std::chrono::milliseconds limit = kWait) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string text;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char ch;
      if (::read(out_, &ch, 1) != 1) return std::nullopt;
      if (ch == '\n') return text;
      text.push_back(ch);
    }
  }

  /// Signals it and waits (bounded) for it to end.
  void end(int signo) {
    if (pid_ <= 0) return;
    ::kill(pid_, signo);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(25ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

/// A fixture window of tests/e2e/lib/fixture_window.py, shown and painted.
struct Fixture {
  std::unique_ptr<Child> process;
  uint32_t windowID = 0;
  int32_t pid = 0;

  explicit Fixture(std::vector<std::string> options) {
    const auto script = std::filesystem::path(__FILE__).parent_path() / "../../e2e/lib/fixture_window.py";
    std::vector<std::string> argv{"/usr/bin/python3", script.lexically_normal().string()};
    argv.insert(argv.end(), options.begin(), options.end());
    process = std::make_unique<Child>(argv);
    auto l = process->line();
    if (!l) throw std::runtime_error("the fixture window did not appear");
    windowID = static_cast<uint32_t>(std::stoul(l->substr(0, l->find(' '))));
    pid = std::stoi(l->substr(l->find(' ') + 1));
  }
};

struct Ycc {
  int y, cb, cr;
};

Ycc bt709(int r, int g, int b) {
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double y = (kr * r + kg * g + kb * b) / 255.0;
  return {static_cast<int>(std::lround(16 + 219 * y)), static_cast<int>(std::lround(128 + 224 * (b / 255.0 - y) / 1.8556)),
          static_cast<int>(std::lround(128 + 224 * (r / 255.0 - y) / 1.5748))};
}

bool near(Ycc a, Ycc b) { return std::abs(a.y - b.y) <= 3 && std::abs(a.cb - b.cb) <= 3 && std::abs(a.cr - b.cr) <= 3; }

std::string show(Ycc c) {
  return "Y'CbCr " + std::to_string(c.y) + "," + std::to_string(c.cb) + "," + std::to_string(c.cr);
}

/// A copy of one complete picture.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> luma, chroma;
  Ycc at(int x, int y) const {
    const size_t uv = static_cast<size_t>(y / 2) * width + (x & ~1);
    return {luma[static_cast<size_t>(y) * width + x], chroma[uv], chroma[uv + 1]};
  }
};

/// Collects what a stream delivers; waits on it with bounds.
class Sink {
 public:
  void frame(const ScreenFrame& f) {
    std::lock_guard lock(m_);
    statuses_.push_back(f.status);
    if (f.status == FrameStatus::complete) {
      Picture p;
      p.width = f.width;
      p.height = f.height;
      for (int row = 0; row < f.height; ++row)
        p.luma.insert(p.luma.end(), f.luma + static_cast<ptrdiff_t>(row) * f.lumaStride,
                      f.luma + static_cast<ptrdiff_t>(row) * f.lumaStride + f.width);
      for (int row = 0; row < f.height / 2; ++row)
        p.chroma.insert(p.chroma.end(), f.chroma + static_cast<ptrdiff_t>(row) * f.chromaStride,
                        f.chroma + static_cast<ptrdiff_t>(row) * f.chromaStride + f.width);
      latest_ = std::move(p);
    }
    cv_.notify_all();
  }
  void stopped(const std::exception_ptr& e) {
    std::lock_guard lock(m_);
    ++stops_;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      error_ = ex.what();
    }
    cv_.notify_all();
  }
  /// Waits until `pred` holds for what arrived so far.
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = kWait) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, pred);
  }
  size_t count() const {
    std::lock_guard lock(m_);
    return statuses_.size();
  }
  size_t completes() const {
    std::lock_guard lock(m_);
    return static_cast<size_t>(std::count(statuses_.begin(), statuses_.end(), FrameStatus::complete));
  }
  /// Idle frames in a row at the end.
  size_t idleRun() const {
    std::lock_guard lock(m_);
    size_t n = 0;
    for (auto it = statuses_.rbegin(); it != statuses_.rend() && *it == FrameStatus::idle; ++it) ++n;
    return n;
  }
  std::optional<Picture> latest() const {
    std::lock_guard lock(m_);
    return latest_;
  }
  int stops() const {
    std::lock_guard lock(m_);
    return stops_;
  }
  std::string error() const {
    std::lock_guard lock(m_);
    return error_;
  }

 private:
  // Recursive: the predicates of waitFor read through the same accessors.
  mutable std::recursive_mutex m_;
  std::condition_variable_any cv_;
  std::vector<FrameStatus> statuses_;
  std::optional<Picture> latest_;
  int stops_ = 0;
  std::string error_;
};

StreamConfiguration configuration(int w, int h, std::optional<Rect> sourceRect = std::nullopt) {
  StreamConfiguration c;
  c.width = w;
  c.height = h;
  c.sourceRect = sourceRect;
  c.minimumFrameIntervalNs = 1'000'000'000 / 60;
  return c;
}

CaptureDisplay mainDisplay() {
  auto content = screenCaptureService().shareableContent(false, false);
  if (content.displays.empty()) throw std::runtime_error("no display");
  return content.displays.front();
}

CaptureWindow listedWindow(uint32_t id) {
  for (const auto& w : screenCaptureService().shareableContent(false, false).windows)
    if (w.windowID == id) return w;
  throw std::runtime_error("window not listed");
}

/// A consumer whose next use the test sets.
struct NextUse final : PictureConsumer {
  std::atomic<uint64_t> ns{0};
  uint64_t nextPictureUseNs() const override { return ns.load(); }
};

struct Running {
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::unique_ptr<CaptureStream> stream;
  Running(const ContentFilter& filter, const StreamConfiguration& config,
          std::shared_ptr<const PictureConsumer> consumer = nullptr) {
    auto s = sink;
    stream = screenCaptureService().makeStream(filter, config, [s](const std::exception_ptr& e) { s->stopped(e); });
    stream->addScreenOutput([s](const ScreenFrame& f) { s->frame(f); }, std::move(consumer));
    stream->start();
  }
  ~Running() {
    if (stream) stream->stop();
  }
  /// Waits until a complete picture passes `check`; the last one seen when none does.
  Picture pictureWhere(const std::function<bool(const Picture&)>& check) {
    Picture last;
    sink->waitFor([&] {
      auto p = sink->latest();
      if (!p) return false;
      last = *p;
      return check(last);
    });
    return last;
  }
};

// Colours of the fixtures, as sRGB bytes.
constexpr int kRed[3] = {255, 0, 0};
constexpr int kBlue[3] = {0, 0, 255};
const Ycc kRedYcc = bt709(kRed[0], kRed[1], kRed[2]);
const Ycc kBlueYcc = bt709(kBlue[0], kBlue[1], kBlue[2]);

TEST(X11Stream, AnAreaComesAtTheConfiguredSizeWithTheWindowWhereItIs) {
  REQUIRE_DESKTOP();
  Fixture red({"--color", "#ff0000", "--size", "320x200", "--pos", "300,200"});
  const CaptureDisplay display = mainDisplay();
  // The area around the window, halved: the window's 320 x 200 at (300, 200)
  // lands at (50, 50) to (210, 150) of a 320 x 200 picture.
  Running run(ContentFilter::displayExcludingWindows(display), configuration(320, 200, Rect{200, 100, 640, 400}));
  Picture p = run.pictureWhere([](const Picture& q) { return near(q.at(130, 100), kRedYcc); });
  ASSERT_EQ(p.width, 320);
  ASSERT_EQ(p.height, 200);
  EXPECT_TRUE(near(p.at(130, 100), kRedYcc)) << show(p.at(130, 100));
  EXPECT_TRUE(near(p.at(54, 54), kRedYcc)) << show(p.at(54, 54));
  EXPECT_TRUE(near(p.at(206, 146), kRedYcc)) << show(p.at(206, 146));
  EXPECT_FALSE(near(p.at(20, 20), kRedYcc)) << "outside the window: " << show(p.at(20, 20));
  EXPECT_FALSE(near(p.at(300, 180), kRedYcc)) << "outside the window: " << show(p.at(300, 180));
}

TEST(X11Stream, AWindowIsTakenAloneEvenWhenCovered) {
  REQUIRE_DESKTOP();
  Fixture blue({"--color", "#0000ff", "--size", "400x300", "--pos", "200,200"});
  Fixture red({"--color", "#ff0000", "--size", "300x200", "--pos", "250,250"});  // on top, over blue
  const CaptureWindow window = listedWindow(blue.windowID);
  const int w = static_cast<int>(window.frame.w) & ~1, h = static_cast<int>(window.frame.h) & ~1;
  Running run(ContentFilter::desktopIndependentWindow(window), configuration(w, h));
  // The client area's centre lies under the red window on the screen.
  const int cx = static_cast<int>(200 + 200 - window.frame.x), cy = static_cast<int>(200 + 150 - window.frame.y);
  Picture p = run.pictureWhere([&](const Picture& q) { return near(q.at(cx, cy), kBlueYcc); });
  EXPECT_TRUE(near(p.at(cx, cy), kBlueYcc)) << show(p.at(cx, cy));
}

TEST(X11Stream, AnExcludedProcessWindowLeavesWhatLiesBeneathIt) {
  REQUIRE_DESKTOP();
  Fixture blue({"--color", "#0000ff", "--size", "600x400", "--pos", "100,100"});
  Fixture red({"--color", "#ff0000", "--size", "200x150", "--pos", "300,200"});
  const CaptureDisplay display = mainDisplay();
  CaptureApplication app;
  app.processID = red.pid;
  {
    // Without the exclusion the red window is on top.
    Running run(ContentFilter::displayExcludingWindows(display), configuration(600, 400, Rect{100, 100, 600, 400}));
    Picture p = run.pictureWhere([](const Picture& q) { return near(q.at(300, 175), kRedYcc); });
    ASSERT_TRUE(near(p.at(300, 175), kRedYcc)) << show(p.at(300, 175));
  }
  Running run(ContentFilter::displayExcludingApplications(display, {app}),
              configuration(600, 400, Rect{100, 100, 600, 400}));
  // The blue window repaints the part the red one covered once it is kept
  // off screen; until then its picture may still show red there.
  Picture p = run.pictureWhere([](const Picture& q) { return near(q.at(300, 175), kBlueYcc); });
  EXPECT_TRUE(near(p.at(300, 175), kBlueYcc)) << show(p.at(300, 175));
  EXPECT_TRUE(near(p.at(10, 10), kBlueYcc)) << show(p.at(10, 10));
}

TEST(X11Stream, AStillScreenIsIdleAndAChangingOneGivesPictures) {
  REQUIRE_DESKTOP();
  Fixture still({"--color", "#00ff00", "--size", "200x200", "--pos", "100,100"});
  Fixture moving({"--colors", "#ff0000,#0000ff", "--interval-ms", "40", "--bar", "--size", "200x200", "--pos", "600,100"});
  const CaptureDisplay display = mainDisplay();
  Running quiet(ContentFilter::displayExcludingWindows(display), configuration(200, 200, Rect{100, 100, 200, 200}));
  Running busy(ContentFilter::displayExcludingWindows(display), configuration(200, 200, Rect{600, 100, 200, 200}));
  // The still window's area: after its first picture, a long run of ticks
  // without a new one.
  ASSERT_TRUE(quiet.sink->waitFor([&] { return quiet.sink->idleRun() >= 60; }))
      << quiet.sink->completes() << " complete of " << quiet.sink->count();
  EXPECT_GE(quiet.sink->completes(), 1u) << "the first picture is always complete";
  // The changing window's area keeps bringing pictures.
  ASSERT_TRUE(busy.sink->waitFor([&] { return busy.sink->completes() >= 10; })) << busy.sink->count() << " frames";
  EXPECT_EQ(quiet.sink->stops(), 0);
  EXPECT_EQ(busy.sink->stops(), 0);
}

TEST(X11Stream, APartOfTheScreenThatChangesIsRenewedAndTheRestKept) {
  REQUIRE_DESKTOP();
  Fixture red({"--color", "#ff0000", "--size", "300x100", "--pos", "100,100"});
  Fixture cycling({"--colors", "#00ff00,#0000ff", "--interval-ms", "150", "--size", "200x100", "--pos", "100,700"});
  const CaptureDisplay display = mainDisplay();
  // The whole screen at 1:1: only the rows around the cycling window are
  // read and converted again after the first picture.
  Running run(ContentFilter::displayExcludingWindows(display), configuration(1920, 1080));
  const Ycc green = bt709(0, 255, 0);
  for (Ycc want : {green, kBlueYcc, green}) {
    Picture p = run.pictureWhere([&](const Picture& q) { return near(q.at(200, 750), want); });
    ASSERT_TRUE(near(p.at(200, 750), want)) << show(p.at(200, 750));
    EXPECT_TRUE(near(p.at(250, 150), kRedYcc)) << "the unchanged window: " << show(p.at(250, 150));
  }
}

TEST(X11Stream, AChangeLeftToALaterTickStillArrivesLongBeforeItsUse) {
  REQUIRE_DESKTOP();
  Fixture blue({"--color", "#0000ff", "--size", "300x200", "--pos", "100,100"});
  auto use = std::make_shared<NextUse>();
  Running run(ContentFilter::displayExcludingWindows(mainDisplay()), configuration(300, 200, Rect{100, 100, 300, 200}),
              use);
  ASSERT_TRUE(run.sink->waitFor([&] { return run.sink->completes() >= 1 && run.sink->idleRun() >= 3; }));
  // The consumer takes its next picture a minute from now: the tick that
  // sees the change leaves it to the next, which takes it; a change is never
  // handed on and on until its use.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  use->ns.store(static_cast<uint64_t>(now.tv_sec + 60) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec));
  Fixture red({"--color", "#ff0000", "--size", "100x100", "--pos", "150,150"});
  Picture p = run.pictureWhere([](const Picture& q) { return near(q.at(100, 100), kRedYcc); });
  EXPECT_TRUE(near(p.at(100, 100), kRedYcc)) << show(p.at(100, 100));
  EXPECT_TRUE(near(p.at(250, 150), kBlueYcc)) << show(p.at(250, 150));
}

TEST(X11Stream, StopEndsTheThreadAndNothingIsReportedAfterIt) {
  REQUIRE_DESKTOP();
  Fixture red({"--color", "#ff0000", "--size", "200x200", "--pos", "100,100"});
  const CaptureWindow window = listedWindow(red.windowID);
  Running run(ContentFilter::desktopIndependentWindow(window), configuration(200, 200));
  ASSERT_TRUE(run.sink->waitFor([&] { return run.sink->count() >= 3; }));
  EXPECT_TRUE(run.stream->stop());
  EXPECT_TRUE(run.stream->stop()) << "stopping twice is harmless";
  const size_t frames = run.sink->count();
  red.process->end(SIGTERM);  // would stop a running stream with an error
  // Nothing can come any more: the thread has ended. A short look confirms it.
  EXPECT_FALSE(run.sink->waitFor([&] { return run.sink->count() > frames || run.sink->stops() > 0; }, 300ms));
}

TEST(X11Stream, ClosingTheCapturedWindowStopsTheStreamWithAnError) {
  REQUIRE_DESKTOP();
  Fixture red({"--color", "#ff0000", "--size", "200x200", "--pos", "100,100"});
  const CaptureWindow window = listedWindow(red.windowID);
  Running run(ContentFilter::desktopIndependentWindow(window), configuration(200, 200));
  ASSERT_TRUE(run.sink->waitFor([&] { return run.sink->completes() >= 1; }));
  red.process->end(SIGTERM);
  ASSERT_TRUE(run.sink->waitFor([&] { return run.sink->stops() > 0; }));
  EXPECT_EQ(run.sink->error(), "The window " + std::to_string(window.windowID) + " was closed.");
  // Once only, however long the stream object lives on.
  EXPECT_FALSE(run.sink->waitFor([&] { return run.sink->stops() > 1; }, 200ms));
}

TEST(X11Stream, AMonitorThatGoesAwayStopsItsStream) {
  REQUIRE_DESKTOP();
  ASSERT_EQ(std::system("xrandr --setmonitor vorn-left 960/254x1080/286+0+0 none"), 0);
  struct Cleanup {
    ~Cleanup() { (void)std::system("xrandr --delmonitor vorn-left >/dev/null 2>&1"); }
  } cleanup;
  std::optional<CaptureDisplay> left;
  for (const auto& d : screenCaptureService().shareableContent(false, false).displays)
    if (d.frame == Rect{0, 0, 960, 1080}) left = d;
  ASSERT_TRUE(left) << "the monitor made for the test is not listed";
  Running run(ContentFilter::displayExcludingWindows(*left), configuration(480, 540));
  ASSERT_TRUE(run.sink->waitFor([&] { return run.sink->completes() >= 1; }));
  ASSERT_EQ(std::system("xrandr --delmonitor vorn-left"), 0);
  ASSERT_TRUE(run.sink->waitFor([&] { return run.sink->stops() > 0; }));
  EXPECT_EQ(run.sink->error(), "The display " + std::to_string(left->displayID) + " was disconnected.");
}

TEST(X11Stream, AGoneXServerStopsTheStreamWithAnError) {
  REQUIRE_DESKTOP();
  // A server of this test's own, so that the desktop lives on.
  Child xvfb({"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>&1 >/dev/null 2>&1"});
  auto number = xvfb.line();
  ASSERT_TRUE(number) << "Xvfb did not start";
  const std::string desktopDisplay = std::getenv("DISPLAY");
  ::setenv("DISPLAY", (":" + *number).c_str(), 1);
  struct Restore {
    std::string display;
    ~Restore() { ::setenv("DISPLAY", display.c_str(), 1); }
  } restore{desktopDisplay};

  Running run(ContentFilter::displayExcludingWindows(mainDisplay()), configuration(640, 480));
  ASSERT_TRUE(run.sink->waitFor([&] { return run.sink->completes() >= 1; }));
  xvfb.end(SIGKILL);
  ASSERT_TRUE(run.sink->waitFor([&] { return run.sink->stops() > 0; }));
  EXPECT_EQ(run.sink->error(), "The connection to the X server at :" + *number + " broke.");
  EXPECT_TRUE(run.stream->stop());
}

TEST(X11Stream, OddSizesAreRefused) {
  // No server needed: they are refused before any connection.
  ContentFilter filter;
  EXPECT_THROW(screenCaptureService().makeStream(filter, configuration(321, 200), nullptr), PlatformError);
  auto stream = screenCaptureService().makeStream(filter, configuration(320, 200), nullptr);
  EXPECT_TRUE(stream->stop()) << "a stream never started stops at once";
}

}  // namespace
}  // namespace vorn

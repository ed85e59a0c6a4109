// The recorder's logic end to end inside the process: a capture service that
// hands out pictures when asked, a window server the test describes, a host
// clock the test moves by hand, and a movie writer that counts what it is
// given. The recorder's own queues, timers and threads are the real ones.
#include "commands/record/Recorder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "CaptureFakes.hpp"
#include "MovieTestSupport.hpp"
#include "commands/record/CaptureLoss.hpp"
#include "commands/record/ControlChannel.hpp"
#include "commands/record/InputNotice.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/Sizing.hpp"
#include "vorn/core/TakeClock.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CountingMovieWriter;
using test::FakeCaptureService;
using test::MovieLog;
using test::StreamState;
using test::audioError;
using test::cameraError;

// The fake host clock counts nanoseconds: `env.now` returns `now_` as it stands, and `advance`
// adds to it, so every time in these tests is a multiple of this unit.
constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint64_t kMillisecond = 1'000'000;
/// Every wait of these tests on the recorder: far above what any step takes.
constexpr auto kPatience = 20s;

// ---- the window server ----

class FakeWindowServer final : public WindowServer {
 public:
  // No display or window list is given out; `windowDescription` is the only answer the recorder
  // gets from this window server.
  std::vector<DisplayDescription> activeDisplays() override { return {}; }
  std::vector<WindowListEntry> onScreenWindowList() override { return {}; }
  // Every probe is counted, including misses. A description comes back only for window 77 and only
  // while `listed` holds, so `set(false, false)` makes the window vanish from the list.
  // `isOnscreen` follows `onScreen`, so `set(true, false)` stands for a window that is listed but
  // hidden.
  std::optional<WindowListEntry> windowDescription(uint32_t number) override {
    std::lock_guard<std::mutex> guard(lock);
    ++probes;
    if (!listed || number != windowNumber) return std::nullopt;
    WindowListEntry e;
    e.windowNumber = windowNumber;
    e.ownerPID = owner;
    e.isOnscreen = onScreen;
    return e;
  }
  std::vector<WindowListEntry> windowList() override { return {}; }
  // The frontmost application is the window's owner, the same pid that the desktop's window 77
  // belongs to.
  std::optional<int32_t> frontmostApplicationPID() override { return owner; }

  // Called from the test thread while the recorder's threads probe, so it takes the same lock as
  // `windowDescription`.
  void set(bool isListed, bool isOnScreen) {
    std::lock_guard<std::mutex> guard(lock);
    listed = isListed;
    onScreen = isOnScreen;
  }
  // Read under the lock because probes are counted on the recorder's threads; tests poll it
  // through `waitFor`.
  int probeCount() {
    std::lock_guard<std::mutex> guard(lock);
    return probes;
  }

  // Guards every field below: the recorder probes from its own threads while the test reads and
  // sets them.
  std::mutex lock;
  // Matches the desktop's window id 77 and `kWindow`, so a window take probes exactly this window.
  uint32_t windowNumber = 77;
  int32_t owner = 4242;
  bool listed = true;
  bool onScreen = true;
  int probes = 0;
};

// ---- the desktop the targets are resolved on ----

class FakeDesktop final : public TargetSource {
 public:
  // One 320×240 display at the origin and one window, 77, owned by pid 4242 and titled "Notes". A
  // window take must hand that pid and title to `watchWindowElement`, and the window tests check
  // both.
  FakeDesktop() {
    content.displays = {{1, {0, 0, 320, 240}}};
    CaptureWindow notes;
    notes.windowID = 77;
    notes.frame = {10, 10, 400, 300};
    notes.isOnScreen = true;
    notes.title = "Notes";
    notes.owningApplication = CaptureApplication{4242, "Notes", "org.example.Notes", "/usr/bin/notes"};
    content.windows = {notes};
    // The application list holds the window's owner, so a lookup by owner finds the same
    // application the window names.
    content.applications = {*notes.owningApplication};
  }
  ShareableContent shareableContent() override {
    std::lock_guard<std::mutex> guard(lock);
    return content;
  }
  bool isMainDisplay(uint32_t) override { return true; }
  std::optional<DisplayMode> displayMode(uint32_t) override { return DisplayMode{320, 320}; }
  std::string displayName(uint32_t) override { return "Display 1"; }
  // A scale of 1 is what the started line reports as `"scale":1` for an area take.
  double pointPixelScale(const ContentFilter&) override { return 1; }
  // Empties the window list under the lock, so any later target resolution no longer finds window
  // 77. The window server fake is separate and still lists it unless it is set otherwise.
  void closeWindow() {
    std::lock_guard<std::mutex> guard(lock);
    content.windows.clear();
  }

  std::mutex lock;
  ShareableContent content;
};

// ---- the harness ----

class RecorderTest : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name, so parallel test processes and
  // tests never share files. It is wiped first so leftovers from an earlier run cannot make a
  // file-existence check pass.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorn-recorder-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A capture lock of this test's own, so that tests running side by side
    // do not take turns.
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::unsetenv("VORN_TEST_RESTART_FAILS");
    ::unsetenv("VORN_TEST_DROP_STREAM_AT");
    // The write end is the host's side of the control channel (`send`, `closeInput`). The read end
    // goes to the `LineReader` that `environment()` hands the recorder as its control lines.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    input_ = fds[1];
    // The reader thread may outlive the test's objects; the reader stays.
    lines_ = new LineReader(fds[0]);
  }

  // Closing the write end first gives the reader end of input, which stops a take that is still
  // running, with reason eof.
  void TearDown() override {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (recorder_) {
      // The threads that end a take hold the recorder until they are done;
      // it goes here, before the fakes it uses.
      recorder_->control().sync([] {});
      waitFor([&] { return recorder_.use_count() == 1; });
    }
    // The recorder goes before the fixture's fakes, because every hook built in `environment()`
    // points into this fixture.
    recorder_.reset();
    fs::remove_all(dir_);
  }

  /// A second take within one test.
  void again() {
    // This gives a fresh directory, a fresh pipe and a fresh reader, and drops the old recorder.
    // The fields below are the fixture's own records and device settings.
    TearDown();
    SetUp();
    // The capture, window and desktop fakes, `trust_`, `inputNotice_`, `elementFound_` and the
    // clock are not reset here. Cases that depend on them set them again, as the failed-start
    // cases do with `makeFails`.
    std::lock_guard<std::mutex> guard(lock_);
    out_.clear();
    err_.clear();
    exits_.clear();
    mic_.reset();
    system_.reset();
    micOpenError_.reset();
    systemOpenError_.reset();
    micStartError_.reset();
    cameraOpenError_.reset();
    micAuthorization_ = cameraAuthorization_ = Authorization::granted;
    camera_ = std::make_shared<test::CameraState>();
    // Both movie logs are cleared under their own lock, because a writer of the ended take may
    // still hold them.
    for (MovieLog* log : {&movie_, &cameraMovie_}) {
      std::lock_guard<std::mutex> movie(log->lock);
      log->frameTimes.clear();
      log->sessionEnd.reset();
      log->audio.clear();
      log->audioTracks.clear();
      log->hasVideo = false;
    }
  }

  // Every hook captures `this`, so the recorder must not outlive the fixture; `TearDown` waits for
  // that.
  RecorderEnvironment environment() {
    RecorderEnvironment env;
    // Each read is counted, so a test can tell that a recorder thread has looked at the clock
    // since the last `advance`.
    env.now = [this] {
      ++nowReads_;
      return now_.load();
    };
    env.accessibilityTrust = [this] { return trust_; };
    env.inputNotice = inputNotice_;
    // The real target resolution runs against the fake desktop, so a take of an unknown window or
    // a closed one fails as it would on a real desktop.
    env.resolveTarget = [this](const RecordConfig& c) { return resolveTarget(c, desktop_); };
    env.captureService = [this]() -> ScreenCaptureService& { return capture_; };
    env.windowServer = [this]() -> WindowServer& { return windows_; };
    env.watchWindowElement = [this](int32_t pid, const std::string& title, const Rect&,
                                    std::function<void()> onDestroyed) -> std::unique_ptr<WindowElementWatch> {
      std::lock_guard<std::mutex> guard(lock_);
      watchedPid_ = pid;
      watchedTitle_ = title;
      if (!elementFound_) return nullptr;
      elementDestroyed_ = std::move(onDestroyed);
      return std::make_unique<WindowElementWatch>();
    };
    // Main-thread work runs inline on the calling thread, so no main loop is needed.
    env.onMainThread = [](std::function<void()> job) { job(); };
    // Routing by file name: camera.mp4 goes to `cameraMovie_` and every other file to `movie_`.
    // For example, take/screen.mp4 is logged in `movie_`.
    env.movieWriters = [this](const std::string& path) {
      return std::make_unique<CountingMovieWriter>(fs::path(path).filename() == "camera.mp4" ? cameraMovie_ : movie_,
                                                   path);
    };
    env.microphoneAuthorization = [this] { return micAuthorization_; };
    env.cameraAuthorization = [this] { return cameraAuthorization_; };
    // The input kind is the microphone; any other kind, such as the output monitor, counts as
    // system audio. A configured open error is thrown before any state is made, so a failed open
    // leaves `mic_` or `system_` empty.
    env.openAudio = [this](const AudioCaptureSettings& settings) -> std::unique_ptr<AudioCapture> {
      const bool mic = settings.source.kind == AudioSource::Kind::input;
      // An `std::optional` tests true when set, so the error is thrown only when a case arranged
      // one.
      if (auto& error = mic ? micOpenError_ : systemOpenError_) throw *error;
      auto state = std::make_shared<test::AudioState>();
      state->settings = settings;
      // A start error is passed on only for the microphone, so only the microphone can fail after
      // opening.
      if (mic) state->startError = micStartError_;
      std::lock_guard<std::mutex> guard(lock_);
      (mic ? mic_ : system_) = state;
      return std::make_unique<test::FakeAudioCapture>(state, mic ? "Test Mic" : "Test Output");
    };
    // Every open shares the fixture's `camera_` state and offers 1280×720, which is the size
    // `cameraSize` is checked against.
    env.openCamera = [this](const std::string&) -> std::unique_ptr<CameraCapture> {
      if (cameraOpenError_) throw *cameraOpenError_;
      return std::make_unique<test::FakeCamera>(camera_, 1280, 720);
    };
    // Only "cam" gets a name; any other id is shown as itself. That is why a busy "cam" is called
    // Desk Camera while a missing "default" is named by its id.
    env.cameraName = [](const std::string& id) { return id == "cam" ? std::string("Desk Camera") : id; };
    env.controlLines = lines_;
    // Each of the three outputs is appended under `lock_` and wakes `waitFor` at once, rather than
    // at its next 5 ms look.
    env.print = [this](const Json& line) {
      std::lock_guard<std::mutex> guard(lock_);
      out_.push_back(line);
      changed_.notify_all();
    };
    env.warn = [this](const std::string& message) {
      std::lock_guard<std::mutex> guard(lock_);
      err_.push_back(message);
      changed_.notify_all();
    };
    env.exit = [this](int status) {
      std::lock_guard<std::mutex> guard(lock_);
      exits_.push_back(status);
      changed_.notify_all();
    };
    return env;
  }

  // `more` is spliced in after the target object, so it must begin with a comma. For example,
  // take(kDisplay, R"(,"fps":25)") gives {"outDir":"…/take","target":{"kind":"display"},"fps":25}.
  std::string take(const std::string& target, const std::string& more = "") {
    return R"({"outDir":")" + (dir_ / "take").string() + R"(","target":)" + target + more + "}";
  }

  /// Runs a take to its start (or its failed start).
  void run(const std::string& configLine) {
    // A new recorder replaces any earlier one, so a test can run a second take in the same fixture
    // without `again()` once the first has ended.
    recorder_ = std::make_shared<Recorder>(RecordConfig::decode(configLine), environment());
    recorder_->run();
  }

  // A short write fails the test, because a partial control line would reach the recorder as a
  // different line.
  void send(const std::string& text) { ASSERT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size())); }
  // The recorder then sees end of input; the tests expect a running take to stop with reason eof.
  void closeInput() {
    ::close(input_);
    input_ = -1;
  }

  /// Waits until the condition holds, looking again at every output line
  /// and every few milliseconds (some conditions are the fakes' state).
  bool waitFor(const std::function<bool()>& condition) {
    // Measured on the steady clock, so moving the fake host clock does not shorten the wait.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::unique_lock<std::mutex> guard(lock_);
    while (true) {
      // `lock_` is released while the condition runs, because conditions call `lines()` or
      // `warnings()`, which take the same non-recursive mutex.
      guard.unlock();
      const bool met = condition();
      guard.lock();
      if (met) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Woken by an output line, or after 5 ms, because the fakes change their own state without
      // notifying `changed_`.
      changed_.wait_for(guard, 5ms);
    }
  }
  /// Waits for the process's end and gives its status.
  int exitStatus() {
    EXPECT_TRUE(waitFor([&] { return !exits().empty(); })) << "the take did not end";
    auto e = exits();
    // If the take never ended, -1 stands in for the status, which no recorder exit matches.
    return e.empty() ? -1 : e.front();
  }
  bool printed(const std::string& type) {
    // `value("type", "")` gives an empty type for a line without one, so such lines match no type
    // that is asked for.
    for (const auto& l : lines())
      if (l.value("type", "") == type) return true;
    return false;
  }
  bool warned(const std::string& message) {
    for (const auto& w : warnings())
      if (w == message) return true;
    return false;
  }
  std::vector<Json> lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return out_;
  }
  std::vector<std::string> warnings() {
    std::lock_guard<std::mutex> guard(lock_);
    return err_;
  }
  std::vector<int> exits() {
    std::lock_guard<std::mutex> guard(lock_);
    return exits_;
  }
  Json last() {
    auto l = lines();
    return l.empty() ? Json() : l.back();
  }
  size_t restarts() {
    size_t n = 0;
    // `rfind(prefix, 0) == 0` is true only when the warning starts with the prefix. Each
    // successful restart adds one such warning, so this counts restarts, whichever try succeeded.
    for (const auto& w : warnings()) n += w.rfind("Screen capture restarted (try ", 0) == 0;
    return n;
  }

  /// The frames the file keeps: those before the end of its session (the
  /// movie writer leaves out what lies after it).
  int64_t framesInFile() { return framesIn(movie_); }
  // Returns -1 when the writer never got a session end, that is, when the file was never finished.
  // Otherwise it counts frame times strictly before the end: with an end of 316/30 s, a frame
  // stamped at 316/30 s is not counted.
  static int64_t framesIn(MovieLog& movie) {
    std::lock_guard<std::mutex> guard(movie.lock);
    if (!movie.sessionEnd) return -1;
    int64_t n = 0;
    for (const auto& t : movie.frameTimes) n += t < *movie.sessionEnd;
    return n;
  }
  std::shared_ptr<test::AudioState> mic() {
    std::lock_guard<std::mutex> guard(lock_);
    return mic_;
  }
  std::shared_ptr<test::AudioState> systemAudio() {
    std::lock_guard<std::mutex> guard(lock_);
    return system_;
  }
  std::vector<Json> linesOf(const std::string& type) {
    std::vector<Json> found;
    for (const auto& l : lines())
      if (l.value("type", "") == type) found.push_back(l);
    return found;
  }
  // The counter is atomic, so recorder threads read it without `lock_`. Nothing moves this clock
  // except the test.
  void advance(uint64_t ns) { now_ += ns; }
  /// Runs `job` on the control queue and waits: what was queued before it
  /// has run.
  void onControl(const std::function<void()>& job = [] {}) { recorder_->control().sync(job); }

  // Unique per process and test; `again()` rebuilds it under the same name.
  fs::path dir_;
  int input_ = -1;
  LineReader* lines_ = nullptr;
  std::atomic<uint64_t> now_{1000 * kSecond};
  AccessibilityTrust trust_ = AccessibilityTrust::trusted;
  // Empty unless a test sets it, so most tests expect no notice among the warnings.
  std::function<std::string(const ContentFilter&, const InputReach&)> inputNotice_;
  FakeDesktop desktop_;
  FakeCaptureService capture_;
  FakeWindowServer windows_;
  MovieLog movie_;
  MovieLog cameraMovie_;
  Authorization micAuthorization_ = Authorization::granted;
  Authorization cameraAuthorization_ = Authorization::granted;
  // When one of these is set, the matching open throws it, or for `micStartError_` the fake
  // microphone fails at its start.
  std::optional<PlatformError> micOpenError_, systemOpenError_, micStartError_, cameraOpenError_;
  std::shared_ptr<test::AudioState> mic_, system_;  // under lock_
  std::shared_ptr<test::CameraState> camera_ = std::make_shared<test::CameraState>();
  std::shared_ptr<Recorder> recorder_;
  std::atomic<int64_t> nowReads_{0};

  // Guards `out_`, `err_`, `exits_`, `mic_`, `system_` and the element fields below. `changed_` is
  // signalled whenever the recorder prints, warns or exits.
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Json> out_;
  std::vector<std::string> err_;
  std::vector<int> exits_;
  // False makes `watchWindowElement` return no watch, so only the window list can tell that the
  // window closed.
  bool elementFound_ = true;
  // Kept so the test can call it as if the window's element had been destroyed.
  std::function<void()> elementDestroyed_;
  int32_t watchedPid_ = 0;
  std::string watchedTitle_;
};

const char* const kDisplay = R"({"kind":"display"})";
// Window 77 is the only window on the fake desktop and in the fake window server.
const char* const kWindow = R"({"kind":"window","windowId":77})";

// ---- start ----

TEST_F(RecorderTest, StartsWithTheStartedLineAndTheConfiguredStream) {
  // An area of 200×100 at (10, 20). The started line reports the region with scale 1, and the
  // encoded size must equal the size the stream is set up with.
  run(take(R"({"kind":"area","x":10,"y":20,"w":200,"h":100})"));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].dump(),
            R"({"type":"started","encoded":{"w":480,"h":240},"region":{"x":10,"y":20,"w":200,"h":100,"scale":1},)"
            R"("viewport":{"w":480,"h":240}})");
  const auto stream = capture_.stream(0);
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->started);
  EXPECT_EQ(stream->configuration.width, 480);
  EXPECT_EQ(stream->configuration.height, 240);
  EXPECT_EQ(stream->configuration.sourceRect, (Rect{10, 20, 200, 100}));
  EXPECT_EQ(stream->configuration.minimumFrameIntervalNs, 16'666'666);  // 60 pictures a second at 30 fps
  EXPECT_EQ(stream->configuration.queueDepth, 6);
  EXPECT_FALSE(stream->configuration.showsCursor);
  // Both files exist before stop, since the start opens them.
  EXPECT_TRUE(fs::exists(dir_ / "take" / "screen.mp4"));
  EXPECT_TRUE(fs::exists(dir_ / "take" / "events.jsonl"));
  EXPECT_TRUE(recorder_->clock().isStarted());
  EXPECT_TRUE(warnings().empty());
  // Every test that starts a take ends it, here through the control pipe, before the fixture tears
  // down.
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(RecorderTest, MissingAccessibilityIsReportedBeforeTheDirectoryIsMade) {
  // Refused permission must end the run before anything is written: one error line, status 1 and
  // no directory.
  trust_ = AccessibilityTrust::notTrusted;
  run(take(kDisplay));
  EXPECT_EQ(last()["message"],
            "Accessibility permission is missing (vorn needs it to see what you click and type). Grant it in System "
            "Settings > Privacy & Security > Accessibility (turn on vorn).");
  EXPECT_EQ(exits(), (std::vector<int>{1}));
  EXPECT_FALSE(fs::exists(dir_ / "take"));
}

TEST_F(RecorderTest, AnAccessibilityBusThatDidNotAnswerInTimeIsNoRefusal) {
  // A loaded desktop's bus may answer after the check's bound: nothing said
  // no, so the take starts.
  trust_ = AccessibilityTrust::unanswered;
  run(take(kDisplay));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0]["type"], "started");
  EXPECT_TRUE(warnings().empty());
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
}

// The trust check below blocks until `resolveTarget` has been entered, for up to `kPatience`. A
// recorder that asked for trust before resolving would wait 20 s, read notTrusted and fail the
// start.
TEST_F(RecorderTest, TheTargetIsResolvedWhilePermissionsAreAsked) {
  // The check answers only once the target has been asked for (or a long
  // while has passed): a start that waits for one before the other fails.
  std::mutex lock;
  std::condition_variable asked;
  bool resolving = false;
  RecorderEnvironment env = environment();
  // The original resolver is copied into the lambda, so the wrapper still resolves against the
  // fake desktop.
  env.resolveTarget = [&, resolve = env.resolveTarget](const RecordConfig& config) {
    {
      std::lock_guard<std::mutex> guard(lock);
      resolving = true;
    }
    asked.notify_all();
    return resolve(config);
  };
  env.accessibilityTrust = [&] {
    std::unique_lock<std::mutex> guard(lock);
    return asked.wait_for(guard, kPatience, [&] { return resolving; }) ? AccessibilityTrust::trusted
                                                                       : AccessibilityTrust::notTrusted;
  };
  recorder_ = std::make_shared<Recorder>(RecordConfig::decode(take(kDisplay)), env);
  recorder_->run();
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0]["type"], "started");
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);

  // A refusal is still the answer when the target is not there either.
  again();
  trust_ = AccessibilityTrust::notTrusted;
  // Window 5 does not exist. The expected message is the accessibility one, so a refusal is
  // reported ahead of an unknown target.
  run(take(R"({"kind":"window","windowId":5})"));
  EXPECT_EQ(last()["message"],
            "Accessibility permission is missing (vorn needs it to see what you click and type). Grant it in System "
            "Settings > Privacy & Security > Accessibility (turn on vorn).");
  EXPECT_FALSE(fs::exists(dir_ / "take"));
}

TEST_F(RecorderTest, TheStreamStartsWhileTheScreenFileIsMadeAndItsFirstPictureIsKept) {
  // The screen file is made only once the stream has sent its one picture
  // (or a long while later): a start that makes the file before starting
  // the stream fails, and the picture must reach the file all the same.
  RecorderEnvironment env = environment();
  bool streamFirst = false;
  // Making screen.mp4 blocks until the first stream exists and has started, for up to `kPatience`.
  // A recorder that opened the file before starting the stream would wait that long, and
  // `streamFirst` would be false.
  env.movieWriters = [&, make = env.movieWriters](const std::string& path) {
    if (fs::path(path).filename() == "screen.mp4")
      streamFirst = waitFor([&] { return capture_.count() > 0 && capture_.stream(0)->started; });
    return make(path);
  };
  recorder_ = std::make_shared<Recorder>(RecordConfig::decode(take(kDisplay)), env);
  recorder_->run();
  ASSERT_TRUE(printed("started"));
  EXPECT_TRUE(streamFirst);
  // A tenth of a second at 30 fps is three frames after the first. The stop's extra pump may add a
  // fourth, hence the lower bound below.
  advance(kSecond / 10);
  send("stop\n");
  ASSERT_EQ(exitStatus(), 0);
  std::lock_guard<std::mutex> guard(movie_.lock);
  // A tenth of a second is three frames, or four when the stop's pump
  // falls after the next frame's time; none of them may be black.
  EXPECT_GE(movie_.firstLumas.size(), 3u);
  // 128 is the fake's first picture. Every kept frame must show it, so the picture that arrived
  // before the file existed was not dropped.
  EXPECT_EQ(movie_.firstLumas, std::vector<uint8_t>(movie_.firstLumas.size(), 128))
      << "black frames: the first picture was lost";
}

TEST_F(RecorderTest, ASessionThatHidesInputSaysSoOnceAtTheStart) {
  // What is hidden may depend on what the take captures.
  inputNotice_ = [](const ContentFilter& filter, const InputReach&) {
    // The notice can depend on the filter kind, so a display take must get the display text.
    return filter.kind == ContentFilter::Kind::window ? "No clicks, no moves here." : "No clicks here.";
  };
  run(take(kDisplay));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0]["type"], "started");
  EXPECT_EQ(warnings(), std::vector<std::string>{"No clicks here."});
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
  // Still one warning after stop, so the notice is not repeated at the end.
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(RecorderTest, FailedStartsLeaveNoFilesAndNoDirectoriesTheyMade) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string target;
    // Only the start of the message is compared, because the start-failure message ends with more
    // text.
    std::string message;  // the start of it
  } cases[] = {
      {"unknown window", [] {}, R"({"kind":"window","windowId":5})", "No window with id 5 (it may have closed)."},
      {"stream refused", [&] { capture_.makeFails = true; }, kDisplay, "The window is gone."},
      {"start fails",
       [&] {
         capture_.onStart = [](StreamState&) {
           throw captureError(CaptureErrorCode::failedToStart, "The X server did not answer.");
         };
       },
       kDisplay, "Starting screen capture failed: The X server did not answer. (ScreenCapture -3802). "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `&c != cases` holds for every case but the first, so each later case starts from a fresh
    // fixture.
    if (&c != cases) again();
    // `again()` leaves the capture fake alone, so the flag from the previous case is cleared by
    // hand.
    capture_.makeFails = false;
    c.arrange();
    const auto nested = dir_ / "a" / "b";
    recorder_ = std::make_shared<Recorder>(
        RecordConfig::decode(R"({"outDir":")" + nested.string() + R"(","target":)" + c.target + "}"),
        environment());
    recorder_->run();
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(last()["type"], "error");
    // `rfind(message, 0) == 0` means the printed message begins with the case's text.
    EXPECT_EQ(last()["message"].get<std::string>().rfind(c.message, 0), 0u) << last()["message"];
    EXPECT_EQ(exits(), (std::vector<int>{1}));
    EXPECT_FALSE(fs::exists(dir_ / "a")) << "made directories stay";
    // Every stream made across the cases so far must either never have started or have been
    // stopped.
    for (size_t i = 0; i < capture_.count(); ++i) EXPECT_TRUE(capture_.stream(i)->stopped || !capture_.stream(i)->started);
  }
}

TEST_F(RecorderTest, AFailedStartKeepsWhatWasInTheDirectoryBefore) {
  // A directory with an older log and a file of the user's own already exists before the take.
  fs::create_directories(dir_ / "take");
  std::ofstream(dir_ / "take" / "events.jsonl") << "an earlier take\n";
  std::ofstream(dir_ / "take" / "notes.txt") << "mine\n";
  capture_.makeFails = true;
  run(take(kDisplay));
  EXPECT_EQ(exits(), (std::vector<int>{1}));
  EXPECT_FALSE(fs::exists(dir_ / "take" / "screen.mp4"));
  // The failed take's own log replaced the old one and was then removed, so no log remains at all.
  EXPECT_FALSE(fs::exists(dir_ / "take" / "events.jsonl"));  // this take's log replaced it, and is gone
  EXPECT_TRUE(fs::exists(dir_ / "take" / "notes.txt"));

  // A refusal before the files are made leaves an earlier log alone.
  std::ofstream(dir_ / "take" / "events.jsonl") << "an earlier take\n";
  trust_ = AccessibilityTrust::notTrusted;
  run(take(kDisplay));
  EXPECT_TRUE(fs::exists(dir_ / "take" / "events.jsonl"));
}

TEST_F(RecorderTest, NoCompletePictureWithinTenSecondsFailsTheStart) {
  // An idle status is not a complete picture, so the stream never sends what the start waits for.
  capture_.onStart = [](StreamState& s) { s.deliver(FrameStatus::idle); };
  run(take(kDisplay));
  EXPECT_EQ(last()["message"], "Screen capture sent no picture in 10 s.");
  EXPECT_EQ(exits(), (std::vector<int>{1}));
  // The stream that sent nothing is stopped as the start fails, and no directory is left.
  EXPECT_TRUE(capture_.stream(0)->stopped);
  EXPECT_FALSE(fs::exists(dir_ / "take"));
}

// ---- control ----

TEST_F(RecorderTest, ControlWordsAreTrimmedAndCompareExactly) {
  // Each line maps to the word the recorder compares. Leading and trailing whitespace, both ASCII
  // and multi-byte, is removed; inner spaces, letter case and other characters stay.
  struct Case {
    std::string line;
    std::string word;
  } cases[] = {
      {"  pause\r", "pause"},     {"\tstop \n", "stop"},     {"", ""},
      {" \r\n\t", ""},            {"PAUSE", "PAUSE"},        {"\xC2\xA0resume\xE2\x80\xA8", "resume"},
      {"\xE3\x80\x80" "cancel", "cancel"}, {"pa use", "pa use"}, {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(controlWord(c.line), c.word) << c.line;
}

TEST_F(RecorderTest, PauseAndResumeAnswerOnlyWhenTheyChangeSomething) {
  run(take(kDisplay));
  advance(1 * kSecond);
  // In order: a resume while running changes nothing, the first pause pauses, the second pause
  // changes nothing, PAUSE is unknown and the empty line is ignored. Waiting for the PAUSE warning
  // shows that every earlier line was read.
  send("resume\n pause\r\npause\nPAUSE\n\n");
  ASSERT_TRUE(waitFor([&] { return warned("Unknown control \"PAUSE\": use pause, resume, stop or cancel."); }));
  EXPECT_TRUE(recorder_->clock().isPaused());
  advance(5 * kSecond);  // not counted
  // The second resume changes nothing, so only one resumed line appears.
  send("resume\nresume\n");
  ASSERT_TRUE(waitFor([&] { return printed("resumed"); }));
  advance(1 * kSecond);
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
  std::vector<std::string> types;
  for (const auto& l : lines()) types.push_back(l["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"started", "paused", "resumed", "stopped"}));
  // One second before the pause plus one after it gives 2000 ms, which is 60 frames at 30 fps; the
  // five paused seconds count for neither.
  EXPECT_EQ(last()["durationMs"], 2000);
  EXPECT_EQ(framesInFile(), 60);
}

// A line over the reader's limit is answered as an unknown control, named
// by its start, and the take goes on.
TEST_F(RecorderTest, ALineOverTheLimitIsAnUnknownControl) {
  run(take(kDisplay));
  std::string accents;
  // `kLongestLine / 2` two-byte characters make a line of exactly `kLongestLine` bytes; the
  // leading "  a" pushes it over the limit.
  for (size_t i = 0; i < LineReader::kLongestLine / 2; ++i) accents += "\xC3\xA9";
  const struct {
    std::string line;
    std::string shown;
  } cases[] = {
      {std::string(LineReader::kLongestLine + 1, 'x'), std::string(64, 'x') + "\u2026"},
      {"pause" + std::string(LineReader::kLongestLine, ' '), "pause\u2026"},
      {"  a" + accents, "a" + accents.substr(0, 60) + "\u2026"},  // not cut inside a character
  };
  for (const auto& c : cases) {
    send(c.line + "\n");
    const std::string message = "Unknown control \"" + c.shown + "\": use pause, resume, stop or cancel.";
    EXPECT_TRUE(waitFor([&] { return warned(message); })) << message.substr(0, 100);
  }
  // None of the long lines paused the take, and a normal pause afterwards still works.
  EXPECT_FALSE(recorder_->clock().isPaused());
  send("pause\n");
  ASSERT_TRUE(waitFor([&] { return printed("paused"); }));
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(RecorderTest, TheFrameClockTellsTheStreamWhenItTakesTheNextPicture) {
  // At 25 fps a frame lasts 40 ms, and the frame clock ticks at twice that rate, every 20 ms, so
  // 63 ticks reach 1.26 s.
  run(take(kDisplay, R"(,"fps":25)"));  // the frame clock ticks every 20 ms
  const auto stream = capture_.stream(0);
  ASSERT_TRUE(stream && stream->consumer);
  // A tick at 1.23 s: frame 31 (at 1.24 s) takes pictures until 1.26 s,
  // the frame timer's 63rd tick after its start, wherever this tick is.
  const uint64_t start = now_;
  advance(1'230'000'000);
  EXPECT_TRUE(waitFor([&] { return stream->consumer->nextPictureUseNs() == start + 63 * 20'000'000; }))
      << stream->consumer->nextPictureUseNs() - start;
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(RecorderTest, APictureReadJustAfterAFramesInstantShowsInThatFrame) {
  run(take(kDisplay));  // 30 fps, the first picture grey (128)
  const auto stream = capture_.stream(0);
  ASSERT_TRUE(stream && stream->consumer);
  // A third of a frame after frame 30's instant (1 s) the screen turns
  // white; the frame clock has ticked at that time.
  const uint64_t start = now_;
  // 1.011111111 s is a third of a 33.3 ms frame past the one-second frame. Waiting for the next
  // picture use to pass 1 s shows that the tick at that time has run.
  advance(1'011'111'111);
  ASSERT_TRUE(waitFor([&] { return stream->consumer->nextPictureUseNs() > start + kSecond; }));
  // 235 is the new picture's luma. Reading the first luma of each frame shows which frame first
  // carries it.
  stream->deliver(FrameStatus::complete, 235);
  // A further fifth of a second adds frames after it, so at least 32 are kept.
  advance(kSecond / 5);
  send("stop\n");
  ASSERT_EQ(exitStatus(), 0);
  std::lock_guard<std::mutex> guard(movie_.lock);
  ASSERT_GT(movie_.firstLumas.size(), 31u);
  // Nearer frame 30 than frame 31: frame 30 shows it, not the one after.
  EXPECT_EQ(movie_.firstLumas[29], 128);
  EXPECT_EQ(movie_.firstLumas[30], 235);
}

TEST_F(RecorderTest, StopReportsWholeFramesAndKeepsTheFiles) {
  struct Case {
    uint64_t elapsedNs;
    int64_t frames;
    int64_t durationMs;
  } cases[] = {
      {10'500'000'000, 315, 10500},
      {10'510'000'000, 316, 10533},
      {0, 1, 33},
  };
  for (const auto& c : cases) {
    if (&c != cases) again();
    run(take(kDisplay));
    advance(c.elapsedNs);
    send("stop\n");
    ASSERT_EQ(exitStatus(), 0);
    EXPECT_EQ(last().dump(), R"({"type":"stopped","durationMs":)" + std::to_string(c.durationMs) +
                                 R"(,"files":{"screen":"screen.mp4","events":"events.jsonl"},"reason":"stop"})");
    EXPECT_EQ(framesInFile(), c.frames);
    // The session ends exactly after the kept frames, `frames` over a timescale of 30.
    EXPECT_EQ(movie_.sessionEnd, (MediaTime{c.frames, 30}));
    EXPECT_TRUE(fs::exists(dir_ / "take" / "screen.mp4"));
    EXPECT_TRUE(fs::exists(dir_ / "take" / "events.jsonl"));
  }
}

TEST_F(RecorderTest, OnlyTheFirstEndCounts) {
  run(take(kDisplay));
  advance(2 * kSecond);
  // Both words arrive together. cancel comes first and decides: its line is the last, and stop
  // adds nothing.
  send("cancel\nstop\n");
  EXPECT_EQ(exitStatus(), 0);
  // Three more ends, finish from the control queue, a signal and end of input, must each be
  // ignored after the first.
  onControl([&] { recorder_->finish(false, "limit"); });
  ::raise(SIGTERM);  // the handler ignores it too
  closeInput();
  // An empty job on the control queue; once it returns, anything those later ends queued has run.
  onControl();
  EXPECT_EQ(lines().back(), (Json{{"type", "cancelled"}}));
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_EQ(exits(), (std::vector<int>{0}));
  // A cancel removes both files.
  EXPECT_FALSE(fs::exists(dir_ / "take" / "screen.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "take" / "events.jsonl"));
}

TEST_F(RecorderTest, EndOfInputStopsWithEof) {
  run(take(kDisplay));
  closeInput();
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(last()["reason"], "eof");
}

TEST_F(RecorderTest, TerminationSignalsStopTheTake) {
  for (int signo : {SIGTERM, SIGINT}) {
    if (signo != SIGTERM) again();
    run(take(kDisplay));
    ::raise(signo);
    EXPECT_EQ(exitStatus(), 0) << signo;
    EXPECT_EQ(last()["type"], "stopped");
    EXPECT_EQ(last()["reason"], "stop");
  }
}

TEST_F(RecorderTest, LinesSentBeforeTheStartAreCarriedOutInOrder) {
  // Both lines sit in the pipe before the recorder exists. They are read after the start and
  // carried out in the order sent.
  send("pause\nstop\n");
  run(take(kDisplay));
  EXPECT_EQ(exitStatus(), 0);
  std::vector<std::string> types;
  for (const auto& l : lines()) types.push_back(l["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"started", "paused", "stopped"}));
}

TEST_F(RecorderTest, TheTakeEndsItselfAt600SecondsOfTakeTime) {
  run(take(kDisplay));
  // 300 s running, then 1000 s paused, then 300 s running gives 600 s of take time. The limit ends
  // the take without any stop word: 600000 ms, which is 18000 frames at 30 fps.
  advance(300 * kSecond);
  send("pause\n");
  ASSERT_TRUE(waitFor([&] { return printed("paused"); }));
  advance(1000 * kSecond);  // paused: the limit is not reached
  send("resume\n");
  ASSERT_TRUE(waitFor([&] { return printed("resumed"); }));
  advance(300 * kSecond);
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(last()["reason"], "limit");
  EXPECT_EQ(last()["durationMs"], 600000);
  EXPECT_EQ(framesInFile(), 18000);
}

TEST_F(RecorderTest, AWriterThatCannotFinishIsAnError) {
  // The writer accepts every frame but reports an error when the file is finished, which turns a
  // normal stop into status 1.
  movie_.failFinish = true;
  run(take(kDisplay));
  send("stop\n");
  EXPECT_EQ(exitStatus(), 1);
  EXPECT_EQ(last(), (Json{{"type", "error"}, {"message", "screen.mp4 did not finish: the disk is full"}}));
}

TEST_F(RecorderTest, AWriteThatFailsEndsTheTakeAtOnceKeepingItsFiles) {
  // Writes fail from the third frame on; advancing one second makes frames due, so the failure
  // comes without any control word.
  movie_.failFromFrame = 3;  // the disk fills during the take
  run(take(kDisplay));
  advance(kSecond);  // frames fall due; the host never says stop
  EXPECT_EQ(exitStatus(), 1);
  EXPECT_EQ(last(), (Json{{"type", "error"}, {"message", "screen.mp4 failed: the disk is full"}}));
  // The failure is both printed as the error line and written as a warning, and the stream is
  // stopped while both files stay.
  EXPECT_TRUE(warned("screen.mp4 failed: the disk is full"));
  EXPECT_TRUE(fs::exists(dir_ / "take" / "screen.mp4"));
  EXPECT_TRUE(fs::exists(dir_ / "take" / "events.jsonl"));
  EXPECT_TRUE(capture_.stream(0)->stopped);
}

// ---- capture loss ----

TEST_F(RecorderTest, ALostStreamIsRestartedAtOnce) {
  run(take(kDisplay));
  // A dropped stream brings two warnings, the loss with the fake's reason and the restart, plus a
  // second stream.
  capture_.stream(0)->drop();
  ASSERT_TRUE(waitFor([&] { return warned("Screen capture restarted (try 1)."); }));
  EXPECT_TRUE(warned("Screen capture stopped: The X connection broke."));
  EXPECT_EQ(capture_.count(), 2u);
  EXPECT_TRUE(capture_.stream(1)->started);
  EXPECT_EQ(windows_.probeCount(), 0);  // a display take never looks at windows
  // The late news of the replaced stream changes nothing.
  capture_.stream(0)->drop();
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(last()["reason"], "stop");
  EXPECT_EQ(capture_.count(), 2u);
  EXPECT_TRUE(capture_.stream(1)->stopped);  // the finish stops the current one
}

// With two forced failures, tries 1 and 2 fail before any stream is made and try 3 makes it, so
// only two streams exist in all.
TEST_F(RecorderTest, ForcedRestartFailuresBackOffThenSucceed) {
  ::setenv("VORN_TEST_RESTART_FAILS", "2", 1);
  run(take(kDisplay));
  capture_.stream(0)->drop();
  ASSERT_TRUE(waitFor([&] { return warned("Screen capture restarted (try 3)."); }));
  EXPECT_TRUE(warned("Screen capture restart 1 failed: test: restart 1 made to fail"));
  EXPECT_TRUE(warned("Screen capture restart 2 failed: test: restart 2 made to fail"));
  EXPECT_EQ(capture_.count(), 2u);  // forced failures make no stream
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(RecorderTest, ThreeFailedRestartsGiveUpAndKeepTheTake) {
  ::setenv("VORN_TEST_RESTART_FAILS", "3", 1);
  run(take(kDisplay));
  // Four seconds of take time before the loss; these 120 frames at 30 fps are what the kept file
  // must hold.
  advance(4 * kSecond);
  capture_.stream(0)->drop();
  // The third forced failure gives up. The take ends on its own with status 0 and reason
  // capture_lost instead of an error.
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_TRUE(warned("Screen capture restart 3 failed: test: restart 3 made to fail"));
  EXPECT_TRUE(warned("Screen capture could not be restarted; the take is kept up to here."));
  EXPECT_EQ(last()["reason"], "capture_lost");
  EXPECT_EQ(last()["durationMs"], 4000);
  EXPECT_EQ(framesInFile(), 120);
}

TEST_F(RecorderTest, ASecondLossDuringARestartIsIgnored) {
  ::setenv("VORN_TEST_RESTART_FAILS", "1", 1);
  run(take(kDisplay));
  capture_.stream(0)->drop();
  ASSERT_TRUE(waitFor([&] { return warned("Screen capture restart 1 failed: test: restart 1 made to fail"); }));
  capture_.stream(0)->drop();  // while attempt 2 waits its 500 ms
  ASSERT_TRUE(waitFor([&] { return warned("Screen capture restarted (try 2)."); }));
  // Queued work drained: the second drop of the old stream must not have made a third stream.
  onControl();
  EXPECT_EQ(capture_.count(), 2u);
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(RecorderTest, ARestartThatSucceedsAfterTheEndBeganIsStoppedAndTheOldStreamKept) {
  auto gate = std::make_shared<test::Gate>();
  run(take(kDisplay));
  // From here, a stream start blocks on the gate, so the restart is still starting when the stop
  // arrives.
  capture_.onStart = [gate](StreamState&) { gate->wait(); };
  capture_.stream(0)->drop();
  ASSERT_TRUE(waitFor([&] { return capture_.count() == 2; }));
  send("stop\n");
  // The take finishes while the restart is blocked, so it ends with the original stream.
  EXPECT_EQ(exitStatus(), 0);
  // Opening the gate lets the late restart complete. The stream it made must then be stopped,
  // because the take has already ended.
  gate->open();
  ASSERT_TRUE(waitFor([&] { return warned("Screen capture restarted (try 1)."); }));
  EXPECT_TRUE(waitFor([&] { return capture_.stream(1)->stopped.load(); }));
  EXPECT_TRUE(capture_.stream(0)->stopped);  // the take was finished with it
}

TEST_F(RecorderTest, AStreamThatStopsAsItRestartsIsLostAgain) {
  run(take(kDisplay));
  // Each new stream sends its first picture. The second one made, which is the first restart, then
  // drops at once and so needs a restart of its own.
  capture_.onStart = [this](StreamState& s) {
    s.deliver();
    if (capture_.count() == 2) s.drop();  // the first restart dies at once
  };
  capture_.stream(0)->drop();
  // Two successful restarts, hence streams 0, 1 and 2, and the last one is the one stopped at the
  // end.
  ASSERT_TRUE(waitFor([&] { return restarts() == 2; }));
  EXPECT_EQ(capture_.count(), 3u);
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_TRUE(capture_.stream(2)->stopped);
}

TEST_F(RecorderTest, AfterThirteenRestartsTheNextFailureGivesUp) {
  run(take(kDisplay));
  // Thirteen losses, each followed by a successful restart; each wait is on the count of restarted
  // warnings.
  for (size_t i = 0; i < 13; ++i) {
    capture_.stream(i)->drop();
    ASSERT_TRUE(waitFor([&] { return restarts() == i + 1; })) << i;
  }
  // The fourteenth loss finds stream making refused, using the same message as a refused stream at
  // start.
  capture_.makeFails = true;
  capture_.stream(13)->drop();
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(last()["reason"], "capture_lost");
  // One failed attempt, and no waiting for a second one.
  int failures = 0;
  // A failure warning starts with "Screen capture restart " and contains " failed: ". Exactly one
  // such warning must appear, numbered 1, because tries are counted per loss.
  for (const auto& w : warnings()) failures += w.rfind("Screen capture restart ", 0) == 0 && w.find(" failed: ") != std::string::npos;
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(warned("Screen capture restart 1 failed: The window is gone."));
}

TEST_F(RecorderTest, InjectedStreamLossFollowsTheSetting) {
  struct Case {
    const char* setting;
    bool lost;
  } cases[] = {{"0.2", true}, {" 2", false}, {"2s", false}};
  for (const auto& c : cases) {
    if (&c != cases) again();
    ::setenv("VORN_TEST_DROP_STREAM_AT", c.setting, 1);
    run(take(kDisplay));
    if (c.lost) {
      EXPECT_TRUE(waitFor([&] { return warned("Screen capture restarted (try 1)."); })) << c.setting;
      EXPECT_TRUE(warned("Test: injected stream error."));
      EXPECT_TRUE(capture_.stream(0)->stopped);
    }
    send("stop\n");
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(warned("Test: injected stream error."), c.lost) << c.setting;
  }
  // Decimals and exponents are read, a negative value becomes 0, and infinity, an empty value and
  // no value give no loss.
  EXPECT_EQ(injectedStreamLossAfter("2.5"), 2.5);
  EXPECT_EQ(injectedStreamLossAfter("1e1"), 10.0);
  EXPECT_EQ(injectedStreamLossAfter("-3"), 0.0);
  EXPECT_EQ(injectedStreamLossAfter("inf"), std::nullopt);
  EXPECT_EQ(injectedStreamLossAfter(""), std::nullopt);
  EXPECT_EQ(injectedStreamLossAfter(nullptr), std::nullopt);
  // A leading plus sign and a negative count are read as integers. A decimal, a leading space or
  // no value give 0.
  EXPECT_EQ(forcedRestartFailures("+2"), 2);
  EXPECT_EQ(forcedRestartFailures("-1"), -1);
  EXPECT_EQ(forcedRestartFailures("2.0"), 0);
  EXPECT_EQ(forcedRestartFailures(" 2"), 0);
  EXPECT_EQ(forcedRestartFailures(nullptr), 0);
}

// ---- window takes ----

TEST_F(RecorderTest, AWindowThatLeavesTheListEndsTheTakeAtTheSecondMiss) {
  run(take(kWindow));
  // The window's owner pid and title from the fake desktop reached the element watch.
  EXPECT_EQ(watchedPid_, 4242);
  EXPECT_EQ(watchedTitle_, "Notes");
  // At least one probe saw the window listed before it is removed from the list.
  ASSERT_TRUE(waitFor([&] { return windows_.probeCount() >= 1; }));
  windows_.set(false, false);
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(last()["reason"], "window_closed");
  // The take ended only after two misses, so at least three probes in all.
  EXPECT_GE(windows_.probeCount(), 3);
}

TEST_F(RecorderTest, ADestroyedElementOfAHiddenWindowEndsTheTakeAtTheNextLook) {
  run(take(kWindow));
  // Listed but off screen: the window list alone does not end the take, even after two probes.
  windows_.set(true, false);  // minimised: listed, off screen
  ASSERT_TRUE(waitFor([&] { return windows_.probeCount() >= 2; }));
  EXPECT_FALSE(printed("stopped"));
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The watch's callback must have been given. Calling it ends the take at the recorder's next
    // look at the window.
    ASSERT_TRUE(elementDestroyed_);
    elementDestroyed_();
  }
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(last()["reason"], "window_closed");
}

TEST_F(RecorderTest, WithoutItsElementTheWindowListAloneDecides) {
  elementFound_ = false;
  run(take(kWindow));
  // Without an element, a warning says so, and the take still starts and stops normally.
  EXPECT_TRUE(warned("The window's accessibility element was not found; its closing is read from the window list "
                     "alone."));
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(RecorderTest, AWindowClosedDuringALossEndsTheTakeAsClosed) {
  run(take(kWindow));
  // The window leaves both the window list and the desktop before the loss, so the loss is read as
  // a closed window.
  windows_.set(false, false);
  desktop_.closeWindow();
  capture_.stream(0)->drop();
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(last()["reason"], "window_closed");
  // A single stream exists: no restart was tried.
  EXPECT_EQ(capture_.count(), 1u);  // no restart was tried for a window that is gone
}

TEST_F(RecorderTest, AWindowThatCannotBeFoundAgainFailsItsRestarts) {
  ::setenv("VORN_TEST_RESTART_FAILS", "0", 1);
  run(take(kWindow));
  // Still listed by the window server, so the take is not ended as closed; the restart fails
  // because resolution finds no window 77.
  desktop_.closeWindow();  // listed still, but the capture service no longer offers it
  capture_.stream(0)->drop();
  ASSERT_TRUE(waitFor([&] { return warned("Screen capture restart 1 failed: No window with id 77 (it may have closed)."); }));
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
}

// ---- microphone, system audio and camera ----

TEST_F(RecorderTest, MicrophoneAndSystemAudioFillNamedTracksOfTheCameraFileWithoutPausedTime) {
  const uint64_t t0 = now_;
  // Microphone and system audio without a camera. Both go into the camera file as audio-only
  // tracks, mic first and system second.
  run(take(kDisplay, R"(,"micId":"default","systemAudio":true)"));
  ASSERT_TRUE(printed("started")) << lines().back().dump();
  auto m = mic(), s = systemAudio();
  ASSERT_TRUE(m && s);
  EXPECT_EQ(m->settings.source.kind, AudioSource::Kind::input);
  EXPECT_EQ(m->settings.source.id, "default");
  EXPECT_EQ(m->settings.channels, 1);
  EXPECT_EQ(m->settings.threadName, "vorn.camera.audio");
  EXPECT_EQ(s->settings.source.kind, AudioSource::Kind::outputMonitor);
  EXPECT_EQ(s->settings.channels, 2);
  EXPECT_EQ(s->settings.threadName, "vorn.screen.audio");
  EXPECT_TRUE(m->started && s->started);
  EXPECT_EQ(cameraMovie_.audioTracks, (std::vector<std::pair<std::string, int64_t>>{{"mic", 1}, {"system", 2}}));
  EXPECT_FALSE(cameraMovie_.hasVideo);

  // Levels: the loudest channel through the level rule, eight times a second.
  m->powers = {-60, -20};
  ASSERT_TRUE(waitFor([&] { return !linesOf("level").empty(); }));
  EXPECT_EQ(linesOf("level").back().dump(), R"({"type":"level","mic":0.6})");

  // Buffers are stamped in host time: the microphone at 0 and 10 ms, system audio at 5 ms, all
  // before the 20 ms advance.
  m->deliver(t0);
  m->deliver(t0 + 10'000'000);
  s->deliver(t0 + 5'000'000);
  advance(20'000'000);
  send("pause\n");
  ASSERT_TRUE(waitFor([&] { return printed("paused"); }));
  // Half a second paused. A microphone buffer stamped 300 ms falls inside the pause and is left
  // out.
  advance(500'000'000);
  m->deliver(t0 + 300'000'000);  // inside the pause: left out
  // Two level periods and more: no line comes while paused.
  std::this_thread::sleep_for(300ms);
  send("resume\n");
  ASSERT_TRUE(waitFor([&] { return printed("resumed"); }));
  // Host 520 ms is 20 ms of take time, because the 500 ms pause is removed. So the buffer follows
  // the one at 10 ms with no gap.
  m->deliver(t0 + 520'000'000);  // right after the pause, without a gap
  // The take ends at 30 ms, less than one 33.3 ms frame, so both files end after one frame.
  advance(10'000'000);
  send("stop\n");
  ASSERT_EQ(exitStatus(), 0);
  const auto all = lines();
  bool paused = false;
  // Walks the lines in order, tracking pause state, so that any level line between paused and
  // resumed is caught.
  for (const auto& l : all) {
    const std::string type = l.value("type", "");
    if (type == "paused") paused = true;
    if (type == "resumed") paused = false;
    EXPECT_FALSE(paused && type == "level") << "a level line while paused";
  }
  EXPECT_EQ(all.back()["files"].dump(), R"({"screen":"screen.mp4","events":"events.jsonl","camera":"camera.mp4"})");
  EXPECT_TRUE(m->stopped && s->stopped);

  std::vector<std::pair<std::string, int64_t>> got;  // track, take time in µs
  for (const auto& a : cameraMovie_.audio)
    if (a.samples == 480) got.emplace_back(a.track, a.time.ns() / 1000);
  // Each track in its own order; how the two interleave is the pump's.
  std::stable_sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{
                     {"mic", 0}, {"mic", 10'000}, {"mic", 20'000}, {"system", 5'000}}));
  // Both tracks reach the end of the file (30 ms of take: one frame).
  EXPECT_EQ(cameraMovie_.sessionEnd, (MediaTime{1, 30}));
  EXPECT_EQ(movie_.sessionEnd, (MediaTime{1, 30}));
}

TEST_F(RecorderTest, ACameraFileWithoutVideoThatGotNoAudioIsDroppedWithAWarning) {
  // System audio only, and it never delivers a buffer.
  run(take(kDisplay, R"(,"systemAudio":true)"));
  advance(kSecond);
  send("stop\n");
  ASSERT_EQ(exitStatus(), 0);
  // The camera file got neither video nor audio, so it is missing from the file list and from the
  // directory, and a warning says so.
  EXPECT_EQ(last()["files"].dump(), R"({"screen":"screen.mp4","events":"events.jsonl"})");
  EXPECT_TRUE(warned("camera.mp4 got no audio from the microphone or system audio; the take is kept without it."));
  EXPECT_FALSE(fs::exists(dir_ / "take" / "camera.mp4"));
  // No microphone, so no level lines are printed.
  EXPECT_TRUE(linesOf("level").empty());
}

TEST_F(RecorderTest, TheCameraTrackStartsBlackAndEndsWithAsManyFramesAsTheScreen) {
  run(take(kDisplay, R"(,"cameraId":"cam")"));
  ASSERT_TRUE(printed("started"));
  // The camera is asked for the size `cameraSize` derives from the fake's 1280×720.
  const PixelSize size = cameraSize(1280, 720);
  EXPECT_EQ(camera_->width, size.w);
  EXPECT_EQ(camera_->height, size.h);
  EXPECT_TRUE(cameraMovie_.hasVideo);
  EXPECT_TRUE(cameraMovie_.audioTracks.empty());
  // Black frames before the camera's first picture: four are complete at
  // 0.12 s.
  advance(120'000'000);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> guard(cameraMovie_.lock);
    return cameraMovie_.frameTimes.size() >= 4;
  }));
  // The camera's first picture, luma 200, stamped at the current host time.
  ASSERT_TRUE(camera_->deliver(200, now_));
  // 0.12 s plus 1.234 s is 1.354 s of take. The camera file must hold as many frames as
  // `framesAtStop` gives for that, the same count as the screen file.
  advance(1'234'000'000);
  send("stop\n");
  ASSERT_EQ(exitStatus(), 0);
  EXPECT_EQ(last()["files"]["camera"], "camera.mp4");
  EXPECT_TRUE(linesOf("level").empty());
  EXPECT_EQ(framesIn(cameraMovie_), framesAtStop(1'354'000'000, 30));
  EXPECT_EQ(framesIn(cameraMovie_), framesInFile());
  EXPECT_TRUE(camera_->stopped);
}

TEST_F(RecorderTest, ADeviceLostDuringTheTakeIsToldOnceAndTheTakeGoesOn) {
  run(take(kDisplay, R"(,"micId":"usb")"));
  auto m = mic();
  ASSERT_TRUE(m && m->onFailure);
  // One buffer arrives before the failure, so the camera file has audio and is kept.
  m->deliver(now_);
  m->onFailure("Entity killed");
  advance(kSecond);
  send("stop\n");
  ASSERT_EQ(exitStatus(), 0);
  // The failure is warned once, naming the fake's device, and the take ends normally with reason
  // stop.
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "The microphone Test Mic stopped (Entity killed); the take goes on with silence in its "
                            "place."}));
  EXPECT_EQ(last()["reason"], "stop");
  EXPECT_EQ(last()["files"]["camera"], "camera.mp4");
}

TEST_F(RecorderTest, AMicrophoneThatSendsNothingReadsZeroAndItsStallIsToldOnce) {
  run(take(kDisplay, R"(,"micId":"usb")"));
  ASSERT_TRUE(printed("started"));
  auto m = mic();
  ASSERT_TRUE(m);
  // A single channel at -20 dB; the first level line after delivery should read 0.6.
  m->powers = {-20};
  m->deliver(now_);
  const auto lastLevel = [&] {
    const auto levels = linesOf("level");
    return levels.empty() ? -1.0 : levels.back()["mic"].get<double>();
  };
  ASSERT_TRUE(waitFor([&] { return lastLevel() == 0.6; }));
  // Nothing for a while: its last loudness is no longer its loudness.
  advance(300'000'000);
  ASSERT_TRUE(waitFor([&] { return lastLevel() == 0; }));
  EXPECT_TRUE(warnings().empty());
  // Nothing for more than 2 s: told once, however many level periods pass.
  advance(2 * kSecond);
  ASSERT_TRUE(waitFor([&] { return !warnings().empty(); }));
  const size_t seen = linesOf("level").size();
  // Three more level periods pass after the warning, and the exact warning list at the end shows
  // it came only once.
  ASSERT_TRUE(waitFor([&] { return linesOf("level").size() >= seen + 3; }));
  send("stop\n");
  ASSERT_EQ(exitStatus(), 0);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "The microphone Test Mic stopped (nothing came from it for 2 s); the take goes on with "
                            "silence in its place."}));
}

TEST_F(RecorderTest, ASystemAudioThatSendsNothingIsToldOnceAfterLongerThanAMicrophone) {
  run(take(kDisplay, R"(,"micId":"usb","systemAudio":true)"));
  ASSERT_TRUE(printed("started"));
  auto m = mic(), s = systemAudio();
  ASSERT_TRUE(m && s);
  m->deliver(now_);
  // Both sources deliver once, then fall silent together.
  s->deliver(now_);
  // A monitor that follows a new output may send nothing for 2 s: the
  // microphone's stall is told, the system audio's not yet.
  advance(3 * kSecond);
  size_t seen = linesOf("level").size();
  ASSERT_TRUE(waitFor([&] { return linesOf("level").size() >= seen + 3; }));
  EXPECT_EQ(warnings().size(), 1u);
  // 4.5 s in all: now the system audio's stall is warned too.
  advance(1'500'000'000);
  ASSERT_TRUE(waitFor([&] { return warnings().size() == 2; }));
  seen = linesOf("level").size();
  ASSERT_TRUE(waitFor([&] { return linesOf("level").size() >= seen + 3; }));
  send("stop\n");
  ASSERT_EQ(exitStatus(), 0);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "The microphone Test Mic stopped (nothing came from it for 2 s); the take goes on with "
                            "silence in its place.",
                            "The system audio (Test Output) stopped (nothing came from it for 4 s); the take goes on "
                            "with silence in its place."}));
}

TEST_F(RecorderTest, ACameraLostDuringTheTakeIsToldOnceAndItsTrackKeepsItsFrames) {
  run(take(kDisplay, R"(,"cameraId":"cam")"));
  ASSERT_TRUE(printed("started"));
  // One picture arrives before the camera fails, so the camera track repeats it after the failure.
  ASSERT_TRUE(camera_->deliver(200, now_));
  camera_->sink->cameraFailed(cameraError(CameraErrorCode::failed, "the camera's node went away"));
  advance(kSecond);
  send("stop\n");
  ASSERT_EQ(exitStatus(), 0);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"The camera Test Camera stopped (the camera's node went away); "
                                                  "the take goes on with its last picture."}));
  EXPECT_EQ(last()["reason"], "stop");
  EXPECT_EQ(last()["files"]["camera"], "camera.mp4");
  // After the failure the camera file still keeps pace with the screen file, frame for frame.
  EXPECT_EQ(framesIn(cameraMovie_), framesInFile());
}

TEST_F(RecorderTest, DevicesThatCannotRecordFailTheStartWithTheirOwnMessageAndLeaveNoFiles) {
  struct Case {
    std::string more;
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {R"(,"micId":"usb")", [&] { micOpenError_ = audioError(AudioCaptureErrorCode::noSuchSource); },
       "No microphone with id usb (was it unplugged?)."},
      {R"(,"micId":"usb")", [&] { micOpenError_ = audioError(AudioCaptureErrorCode::busy, "USB Mic"); },
       "The microphone USB Mic is busy."},
      {R"(,"micId":"usb")", [&] { micStartError_ = audioError(AudioCaptureErrorCode::streamFailed, "x"); },
       "Could not read the microphone."},
      {R"(,"micId":"default")", [&] { micOpenError_ = audioError(AudioCaptureErrorCode::serverUnavailable); },
       "No audio server answered (PulseAudio or PipeWire), so the microphone cannot be recorded."},
      {R"(,"systemAudio":true)", [&] { systemOpenError_ = audioError(AudioCaptureErrorCode::serverUnavailable); },
       "No audio server answered (PulseAudio or PipeWire), so the system audio cannot be recorded."},
      {R"(,"micId":"default")", [&] { micAuthorization_ = Authorization::denied; },
       "Microphone permission is missing. Grant it in System Settings > Privacy & Security > Microphone (turn on "
       "vorn), or record without the microphone."},
      {R"(,"cameraId":"cam")", [&] { cameraAuthorization_ = Authorization::denied; },
       "Camera permission is missing. Grant it in System Settings > Privacy & Security > Camera (turn on vorn), or "
       "record without the camera."},
      {R"(,"cameraId":"default")", [&] { cameraOpenError_ = cameraError(CameraErrorCode::noSuchCamera); },
       "No camera with id default (was it unplugged?)."},
      {R"(,"cameraId":"cam")", [&] { cameraOpenError_ = cameraError(CameraErrorCode::busy); },
       "The camera Desk Camera is busy."},
      {R"(,"cameraId":"cam")", [&] { cameraOpenError_ = cameraError(CameraErrorCode::unreadable); },
       "Could not read the camera."},
  };
  // Each device failure gets a fresh fixture. It must give exactly one line, an error whose
  // message is also the only warning, status 1 and no directory.
  for (const auto& c : cases) {
    if (&c != cases) again();
    c.arrange();
    run(take(kDisplay, c.more));
    EXPECT_EQ(lines(), (std::vector<Json>{Json{{"type", "error"}, {"message", c.message}}})) << c.message;
    EXPECT_EQ(warnings(), (std::vector<std::string>{c.message}));
    EXPECT_EQ(exits(), (std::vector<int>{1}));
    EXPECT_FALSE(fs::exists(dir_ / "take")) << c.message;
  }
}

// ---- the real movie writer ----

TEST_F(RecorderTest, TheScreenFileHoldsExactlyTheFramesAtStop) {
  RecorderEnvironment env = environment();
  // The real movie writer, so the frame count below is read from an actual file rather than from a
  // log.
  env.movieWriters = makeMovieWriter;
  recorder_ = std::make_shared<Recorder>(RecordConfig::decode(take(kDisplay, R"(,"fps":10)")), env);
  recorder_->run();
  // Let a frame timer tick read the clock at exactly 1 s, when 11 frames
  // are due, while a take of 1 s has 10.
  advance(kSecond);
  // Two more clock reads after the advance show that a frame timer tick has read the clock at
  // exactly 1 s.
  const int64_t reads = nowReads_;
  ASSERT_TRUE(waitFor([&] { return nowReads_ >= reads + 2; }));
  send("stop\n");
  ASSERT_EQ(exitStatus(), 0);
  EXPECT_EQ(last()["durationMs"], 1000);
  const auto info = test::probeMovie((dir_ / "take" / "screen.mp4").string());
  ASSERT_EQ(info.streams.size(), 1u);
  EXPECT_EQ(info.streams[0].type, "video");
  // At 10 fps, frames are due at 0, 0.1 … 1.0 s, 11 of them at the 1 s tick. A take of 1000 ms
  // must still hold only 10 packets.
  EXPECT_EQ(info.streams[0].packets, 10);
}

// ---- the event log's inputs ----

/// What the fake tap and typing platform saw, shared with the test.
struct InputWorld {
  // Guards every field below; the fake tap and the fake typing platform use it from the recorder's
  // threads.
  std::mutex lock;
  std::condition_variable tapStarted;
  // When set, the tap's start throws a platform error instead of running.
  bool tapFails = false;
  // Sets the second and third fields of the reach the tap reports; the first is always false.
  bool tapHearsKeys = false;
  /// The typing watcher turns an application's switch on only once the tap
  /// runs (or a long while has passed), and notes whether it did.
  bool switchWaitsForTap = false;
  bool tapRanAtSwitch = false;
  // Set while the tap runs and cleared by its stop, so a null handler after the end shows that the
  // tap was stopped.
  std::shared_ptr<InputHandler> handler;
  bool tapStopped = false;
  // Records every change of the manual switch, in order, as "on" or "off".
  std::vector<std::string> switches;  // "on" / "off", in order
};

class FakeTap final : public InputTap {
 public:
  explicit FakeTap(std::shared_ptr<InputWorld> w) : w_(std::move(w)) {}
  // Under the world's lock: either throw, or keep the handler and wake anything waiting for the
  // tap to run.
  void start(std::shared_ptr<InputHandler> handler) override {
    std::lock_guard<std::mutex> guard(w_->lock);
    if (w_->tapFails) throw PlatformError(kInputTapErrorDomain, errorNumber(InputTapErrorCode::unsupported), "no RECORD");
    w_->handler = std::move(handler);
    w_->tapStarted.notify_all();
  }
  void stop() override {
    std::lock_guard<std::mutex> guard(w_->lock);
    w_->handler.reset();
    w_->tapStopped = true;
  }
  // Not under the lock; the first field is always false, and the other two follow `tapHearsKeys`.
  InputReach reach() const override { return InputReach{false, w_->tapHearsKeys, w_->tapHearsKeys}; }

 private:
  std::shared_ptr<InputWorld> w_;
};

class FakeTyping final : public TypingPlatform {
 public:
  explicit FakeTyping(std::shared_ptr<InputWorld> w) : w_(std::move(w)) {}
  std::optional<SecureInputHolder> secureInputHolder() override { return std::nullopt; }
  bool secureInputOn() override { return false; }
  std::optional<int32_t> frontmostPid() override { return std::nullopt; }
  bool isChromium(int32_t) override { return false; }
  std::optional<bool> readSwitch(int32_t, std::string_view) override { return false; }
  // Only the manual switch is accepted. Turning it on may first wait up to `kPatience` for the tap
  // to run, and records whether it had. Every accepted change is appended to `switches`.
  bool setSwitch(int32_t, std::string_view name, bool on) override {
    if (name != TypingWatcher::kManualSwitch) return false;
    std::unique_lock<std::mutex> guard(w_->lock);
    if (on && w_->switchWaitsForTap)
      w_->tapRanAtSwitch = w_->tapStarted.wait_for(guard, kPatience, [&] { return w_->handler != nullptr; });
    w_->switches.push_back(on ? "on" : "off");
    return true;
  }
  // No observer and no focused element, so the typing watcher has nothing to follow beyond the
  // switch.
  std::unique_ptr<TypingObserver> makeObserver(int32_t,
                                               std::function<void(const std::shared_ptr<TypingElement>&)>) override {
    return nullptr;
  }
  std::shared_ptr<TypingElement> focusedElement(int32_t) override { return nullptr; }

 private:
  std::shared_ptr<InputWorld> w_;
};

class RecorderInputTest : public RecorderTest {
 protected:
  void runWithInputs(const std::string& configLine) {
    RecorderEnvironment env = environment();
    // The real `EventInputs` on the fake tap and typing platform. Output goes through the
    // fixture's print, time comes from the fake clock, and main-thread work runs inline.
    env.eventInputs = [this, print = env.print](EventLog& log, const std::set<int32_t>& excluded,
                                                const std::vector<int32_t>& pids) {
      return std::make_unique<EventInputs>(
          log, std::make_unique<FakeTap>(inputs_), std::make_unique<FakeTyping>(inputs_), excluded, pids, print,
          [this] { return now_.load(); }, [](const std::function<void()>& job) { job(); });
    };
    recorder_ = std::make_shared<Recorder>(RecordConfig::decode(configLine), env);
    recorder_->run();
  }
  std::shared_ptr<InputHandler> handler() {
    std::lock_guard<std::mutex> guard(inputs_->lock);
    return inputs_->handler;
  }
  std::vector<std::string> switches() {
    std::lock_guard<std::mutex> guard(inputs_->lock);
    return inputs_->switches;
  }
  std::shared_ptr<InputWorld> inputs_ = std::make_shared<InputWorld>();
};

TEST_F(RecorderInputTest, TheTapFeedsTheLogUntilTheTakeEnds) {
  runWithInputs(take(kWindow));
  ASSERT_TRUE(printed("started"));
  // The window's application is switched on once during the start.
  EXPECT_EQ(switches(), std::vector<std::string>{"on"});  // the window's application, prepared
  auto tap = handler();
  ASSERT_TRUE(tap);
  advance(250 * kMillisecond);
  // A move 250 ms into the take, stamped with the current host time.
  tap->move(PointerMove{{5, 6}, now_.load()});
  send("pause\n");
  ASSERT_TRUE(waitFor([&] { return printed("paused"); }));
  // Stamped 1 ms later, inside the pause, so no move line is logged for it.
  tap->move(PointerMove{{7, 8}, now_.load() + kMillisecond});  // inside the pause: no line
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
  // The end turns the switch off and stops the tap.
  EXPECT_EQ(switches(), (std::vector<std::string>{"on", "off"}));
  EXPECT_FALSE(handler()) << "the tap still runs after the end";
  std::ifstream in(dir_ / "take" / "events.jsonl");
  std::vector<std::string> moves;
  for (std::string line; std::getline(in, line);)
    if (Json::parse(line)["type"] == "move") moves.push_back(line);
  // The only move in the log is the one before the pause, at 250 ms of take time.
  EXPECT_EQ(moves, std::vector<std::string>{R"({"t":250,"type":"move","x":5,"y":6})"});
}

TEST_F(RecorderInputTest, TheTapStartsBesideTheApplicationsAndTheScreenStream) {
  // Neither waits for the other: the applications are prepared while the
  // tap starts, and the tap starts while the stream waits for its first
  // picture, which it sends only once the tap runs (or a long while later).
  inputs_->switchWaitsForTap = true;
  bool tapRanAtFirstPicture = false;
  // The first picture waits up to 5 s for the tap to run, inside the stream's 10 s start limit.
  // Meanwhile the switch, turned on while the tap starts, waits for it too.
  capture_.onStart = [&](StreamState& stream) {
    {
      // Within the stream's start limit of 10 s.
      std::unique_lock<std::mutex> guard(inputs_->lock);
      tapRanAtFirstPicture = inputs_->tapStarted.wait_for(guard, 5s, [&] { return inputs_->handler != nullptr; });
    }
    stream.deliver();
  };
  runWithInputs(take(kWindow));
  ASSERT_TRUE(printed("started"));
  EXPECT_TRUE(tapRanAtFirstPicture);
  EXPECT_TRUE(inputs_->tapRanAtSwitch);
  EXPECT_EQ(switches(), std::vector<std::string>{"on"});
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(RecorderInputTest, TheSessionsNoticeSaysWhatTheStartedTapHears) {
  // The notice depends on what the started tap can hear: with keys, only clicks are hidden.
  inputNotice_ = [](const ContentFilter&, const InputReach& reach) {
    return reach.keys ? "No clicks here." : "No clicks, no keys here.";
  };
  // The tap reports that it hears keys, so the notice without keys is expected.
  inputs_->tapHearsKeys = true;
  runWithInputs(take(kDisplay));
  ASSERT_TRUE(printed("started"));
  send("stop\n");
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(warnings(), std::vector<std::string>{"No clicks here."});
}

TEST(WaylandInputNotice, NamesWhatTheSessionHidesAndWhy) {
  struct Case {
    bool window;
    InputReach reach;
    const char* notice;
  };
  const Case cases[] = {
      // GNOME: every key, and the pointer with a display's pictures.
      {false, {true, true, true},
       "Clicks and scrolls are not recorded in this Wayland session: it shows no application what is clicked or "
       "scrolled in other applications."},
      {true, {true, true, true},
       "Clicks, scrolls and pointer moves are not recorded in this Wayland session: it shows no application what is "
       "clicked or scrolled in other applications, nor where a window lies."},
      {false, {true, false, false},
       "Clicks, keys and scrolls are not recorded in this Wayland session: it shows no application what is clicked, "
       "typed or scrolled in other applications."},
      {true, {true, false, false},
       "Clicks, keys, scrolls and pointer moves are not recorded in this Wayland session: it shows no application "
       "what is clicked, typed or scrolled in other applications, nor where a window lies."},
      // sway: no pointer, keys only where the toolkit tells the bus of them.
      {false, {false, true, false},
       "Clicks, scrolls and pointer moves are not recorded in this Wayland session, and keys only in applications "
       "that pass them to the accessibility bus: it shows no application what is clicked, typed or scrolled in "
       "other applications, nor where the pointer is."},
      {true, {false, false, false},
       "Clicks, keys, scrolls and pointer moves are not recorded in this Wayland session: it shows no application "
       "what is clicked, typed or scrolled in other applications, nor where the pointer is."},
  };
  // `waylandInputNotice` depends only on whether the take is a window and on the reach; each case
  // pins the exact text.
  for (const auto& c : cases) EXPECT_EQ(waylandInputNotice(c.window, c.reach), c.notice);
}

TEST_F(RecorderInputTest, ATapThatCannotStartFailsTheTakeAndLeavesNothing) {
  // A tap that cannot start is reported as missing accessibility permission.
  inputs_->tapFails = true;
  runWithInputs(take(kWindow));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(last()["type"], "error");
  EXPECT_EQ(last()["message"],
            "Accessibility permission is missing (vorn needs it to see what you click and type). Grant it in System "
            "Settings > Privacy & Security > Accessibility (turn on vorn).");
  EXPECT_EQ(exits(), (std::vector<int>{1}));
  EXPECT_FALSE(fs::exists(dir_ / "take"));
  // The application switch was turned on during the start and must be turned off again by the
  // failed start.
  EXPECT_EQ(switches(), (std::vector<std::string>{"on", "off"})) << "the session's switch stays on";
}

}  // namespace
}  // namespace vorn

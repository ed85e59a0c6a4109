#include "x11/X11Stream.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "MonotonicClock.hpp"
#include "ThreadName.hpp"
#include "vorn/core/Errors.hpp"
#include "x11/X11DisplayCapture.hpp"
#include "x11/X11StreamCapture.hpp"
#include "x11/X11WindowCapture.hpp"

namespace vorn::x11 {
namespace {

using namespace std::chrono_literals;

// How long stop() lets a tick in progress finish before it cuts the
// connection under it: a tick takes a few milliseconds, a hung reply up to
// the capture's reply limit (3 s).
constexpr auto kStopGrace = 500ms;
// Without a configured interval the stream runs at a common display refresh.
constexpr int64_t kDefaultIntervalNs = 1'000'000'000 / 60;
// The label of each stream's capture thread.
constexpr const char* kThreadName = "vorn.x11.grab";

using enum CaptureErrorCode;
[[noreturn]] void fail(CaptureErrorCode code, const std::string& text) { throw captureError(code, text); }

/// The capture back end for the filter's kind of content.
std::unique_ptr<StreamCapture> openCapture(const ContentFilter& filter, const StreamConfiguration& config) {
  if (filter.kind == ContentFilter::Kind::window) return std::make_unique<WindowCapture>(filter, config);
  return std::make_unique<DisplayCapture>(filter, config);
}

class X11Stream final : public CaptureStream {
 public:
  X11Stream(const ContentFilter& filter, const StreamConfiguration& config,
            std::function<void(const std::exception_ptr&)> onStopped)
      : filter_(filter), config_(config), onStopped_(std::move(onStopped)),
        intervalNs_(config.minimumFrameIntervalNs > 0 ? config.minimumFrameIntervalNs : kDefaultIntervalNs) {}

  ~X11Stream() override { stop(); }

  void addScreenOutput(std::function<void(const ScreenFrame&)> handler,
                       std::shared_ptr<const PictureConsumer> consumer) override {
    std::lock_guard lock(lock_);
    if (started_) fail(internalError, "A screen output cannot be added to a running stream.");
    screen_ = std::move(handler);
    consumer_ = std::move(consumer);
  }

  void start() override {
    {
      std::lock_guard lock(lock_);
      if (started_ || starting_) fail(internalError, "The stream has already been started.");
      if (stopping_) fail(internalError, "A stopped stream cannot be started again.");
      starting_ = true;
    }
    // Connecting may take a while; stop() must not wait for it meanwhile.
    std::unique_ptr<StreamCapture> capture;
    try {
      capture = openCapture(filter_, config_);
    } catch (...) {
      std::lock_guard lock(lock_);
      starting_ = false;
      throw;
    }
    std::lock_guard lock(lock_);
    starting_ = false;
    if (stopping_) fail(internalError, "The stream was stopped while it started.");
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) fail(internalError, std::string("The capture thread cannot be made: ") + strerror(errno));
    capture_ = std::move(capture);
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }

  bool stop() override {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
    }
    if (!thread_.joinable()) return true;
    if (std::this_thread::get_id() == thread_.get_id()) return true;  // from a handler: the loop ends after it
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    {
      std::unique_lock lock(lock_);
      if (!endedCv_.wait_for(lock, kStopGrace, [&] { return ended_; }))
        ::shutdown(capture_->socket(), SHUT_RDWR);  // a reply wait ends at once
    }
    thread_.join();
    ::close(wake_);
    wake_ = -1;
    return true;
  }

 private:
  /// Sleeps until `deadline` (CLOCK_MONOTONIC ns); false when stop() woke it.
  bool sleepUntil(uint64_t deadline) {
    for (;;) {
      const uint64_t now = monotonicNowNs();
      const uint64_t left = deadline > now ? deadline - now : 0;
      timespec ts{static_cast<time_t>(left / 1'000'000'000u), static_cast<long>(left % 1'000'000'000u)};
      pollfd p{wake_, POLLIN, 0};
      const int n = ::ppoll(&p, 1, &ts, nullptr);
      if (n > 0) return false;
      if (n == 0) return true;
      if (errno != EINTR) return true;
    }
  }

  void run() {
    nameThisThread(kThreadName);
    try {
      const auto interval = static_cast<uint64_t>(intervalNs_);
      uint64_t next = monotonicNowNs();  // the first picture at once
      for (;;) {
        if (!sleepUntil(next) || stopRequested()) break;
        const uint64_t start = monotonicNowNs();
        const std::optional<ScreenFrame> frame =
            screen_ ? tick(start, next + interval) : ScreenFrame{FrameStatus::idle};
        if (stopRequested()) break;
        if (screen_ && frame) screen_(*frame);
        if (frame && frame->status == FrameStatus::complete) timing_.noteWork(monotonicNowNs() - start);
        // Ticks keep their grid; one that ran late is not made up for.
        const uint64_t now = monotonicNowNs();
        next += interval;
        if (next <= now) next += (now - next) / interval * interval + interval;
      }
    } catch (...) {
      report(std::current_exception());
    }
    std::lock_guard lock(lock_);
    ended_ = true;
    endedCv_.notify_all();
  }

  bool stopRequested() {
    std::lock_guard lock(lock_);
    return stopping_;
  }

  /// One tick of the capture at `now`, the next being due at `nextTick`.
  /// Without word from the consumer on when it takes its next picture, no
  /// change is left to a later tick.
  std::optional<ScreenFrame> tick(uint64_t now, uint64_t nextTick) {
    return capture_->tick(consumer_ ? &timing_ : nullptr, {now, nextTick, consumer_ ? consumer_->nextPictureUseNs() : 0});
  }

  void report(const std::exception_ptr& error) {
    {
      std::lock_guard lock(lock_);
      if (stopping_ || reported_) return;
      reported_ = true;
    }
    if (onStopped_) onStopped_(error);
  }

  const ContentFilter filter_;
  const StreamConfiguration config_;
  const std::function<void(const std::exception_ptr&)> onStopped_;
  const int64_t intervalNs_;
  PictureTiming timing_{static_cast<uint64_t>(intervalNs_)};  // capture thread only
  std::function<void(const ScreenFrame&)> screen_;  // fixed once started
  std::shared_ptr<const PictureConsumer> consumer_;  // fixed once started
  std::unique_ptr<StreamCapture> capture_;
  std::thread thread_;
  int wake_ = -1;

  std::mutex lock_;
  std::condition_variable endedCv_;
  bool starting_ = false;  // guarded by lock_
  bool started_ = false;   // guarded by lock_
  bool stopping_ = false;  // guarded by lock_
  bool reported_ = false;  // guarded by lock_
  bool ended_ = false;     // guarded by lock_
};

}  // namespace

std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                          std::function<void(const std::exception_ptr&)> onStopped) {
  const auto w = configuration.width, h = configuration.height;
  if (w < 2 || h < 2 || w > 16384 || h > 16384 || w % 2 || h % 2)
    fail(internalError,
         "A stream of " + std::to_string(w) + " x " + std::to_string(h) + " pixels cannot be made.");
  return std::make_unique<X11Stream>(filter, configuration, std::move(onStopped));
}

}  // namespace vorn::x11

// The window watch of a window take, and what a take does when the capture
// service drops its stream: look at the window, restart the stream with
// growing delays, and end the take when the window has closed or nothing
// works. The decisions are the rules of WindowLoss.hpp; every step here runs
// on the control queue, and the restart work itself on a thread of its own.
#include "commands/record/CaptureLoss.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "commands/record/Recorder.hpp"
#include "frontend/Dispatch.hpp"
#include "runtime/CaptureLock.hpp"
#include "runtime/ScreenAccess.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {

namespace {

/// Stops a stream the take no longer uses, on a named thread of its own, so
/// that the caller's queue does not wait for it (the stop is bounded).
void stopAside(std::shared_ptr<ScreenStream> stream) {
  std::thread([stream = std::move(stream)] {
    nameThisThread("vorn.stopaside");
    stream->stop();
  }).detach();
}

}  // namespace

namespace {

using namespace std::chrono_literals;

/// The window watch looks twice a second, starting a second into the take.
constexpr auto kWindowCheckPeriod = 500ms;
constexpr auto kFirstWindowCheck = 1s;
/// How many of the watch's probes are kept: enough for a run of misses.
constexpr size_t kProbesKept = 4;
/// Two probes in a row without the window close it.
constexpr int64_t kMissesNeeded = 2;
/// A restarted stream must be running within this.
constexpr double kRestartLimitSeconds = 2;
/// A take whose stream has been restarted this often in all is not worth
/// more tries: its next failed attempt ends it.
constexpr int64_t kMostRestarts = 12;

}  // namespace

int64_t forcedRestartFailures(const char* setting) {
  if (!setting) return 0;
  return parseInt64(setting).value_or(0);
}

std::optional<double> injectedStreamLossAfter(const char* setting) {
  if (!setting) return std::nullopt;
  const auto seconds = parseDouble(setting);
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return std::max(*seconds, 0.0);
}

bool Recorder::isWindowTake() const { return config_.target.kind == "window" && config_.target.windowId; }

WindowProbe Recorder::probe(uint32_t windowId) {
  return probeWindow(env_.windowServer(), windowId, closeWatcher_->destroyed());
}

// ---- the window watch ----

void Recorder::startWindowWatch() {
  if (!isWindowTake()) return;
  const uint32_t windowId = *config_.target.windowId;
  if (!target_->appPids.empty()) {
    env_.onMainThread([watcher = closeWatcher_, window = target_->filter.window, pid = target_->appPids.front(),
                       warn = env_.warn] {
      if (!watcher->start(window, pid))
        warn("The window's accessibility element was not found; its closing is read from the window list alone.");
    });
  }
  // The timer fires every half second; the first firing, a second from now,
  // is half a second after it is made.
  std::weak_ptr<Recorder> weak = weak_from_this();
  control_.asyncAfter(kFirstWindowCheck - kWindowCheckPeriod, [weak, windowId] {
    auto self = weak.lock();
    if (!self || self->ending_) return;
    self->windowTimer_ = std::make_unique<RepeatingTimer>(
        self->control_.context(), kWindowCheckPeriod,
        [weak, windowId] {
          if (auto recorder = weak.lock()) recorder->checkWindow(windowId);
        },
        /*fireNow=*/false);
  });
}

void Recorder::checkWindow(uint32_t windowId) {
  if (ending_) return;
  probes_.push_back(probe(windowId));
  if (probes_.size() > kProbesKept) probes_.erase(probes_.begin());
  if (windowLossDecision(probes_, kMissesNeeded) == WindowLossDecision::closed) finish(false, "window_closed");
}

// ---- a lost stream ----

void Recorder::streamLost(const std::weak_ptr<ScreenStream>& which) {
  // A stream that has been replaced may still report its end late.
  if (which.expired()) return;
  if (ending_ || restarting_) return;
  lossProbes_.clear();
  failedRestarts_ = 0;
  restarting_ = true;
  nextLossStep();
}

void Recorder::nextLossStep() {
  if (ending_) return;
  const bool windowTake = isWindowTake();
  if (windowTake) lossProbes_.push_back(probe(*config_.target.windowId));
  const CaptureLossAction action = captureLossAction(windowTake, lossProbes_, failedRestarts_);
  std::weak_ptr<Recorder> weak = weak_from_this();
  const auto after = std::chrono::milliseconds(action.afterMs());
  switch (action.kind()) {
    case CaptureLossAction::Kind::windowClosed:
      finish(false, "window_closed");
      break;
    case CaptureLossAction::Kind::giveUp:
      env_.warn("Screen capture could not be restarted; the take is kept up to here.");
      finish(false, "capture_lost");
      break;
    case CaptureLossAction::Kind::restart:
      control_.asyncAfter(after, [weak] {
        if (auto self = weak.lock()) self->attemptRestart();
      });
      break;
    case CaptureLossAction::Kind::probeAgain:
      control_.asyncAfter(after, [weak] {
        if (auto self = weak.lock()) self->nextLossStep();
      });
      break;
  }
}

void Recorder::attemptRestart() {
  if (ending_) return;
  ++losses_;
  const int64_t attempt = failedRestarts_ + 1;
  const bool forced = forcedRestartFailures(std::getenv("VORN_TEST_RESTART_FAILS")) >= attempt;
  std::thread([self = shared_from_this(), attempt, forced] {
    nameThisThread("vorn.restart");
    self->restart(attempt, forced);
  }).detach();
}

void Recorder::restart(int64_t attempt, bool forced) {
  CaptureLockHold captureLock;  // for the whole attempt, released on every way out
  std::weak_ptr<Recorder> weak = weak_from_this();
  std::shared_ptr<ScreenStream> stream;
  try {
    if (forced) throw HelperError("test: restart " + std::to_string(attempt) + " made to fail");
    ResolvedTarget target = env_.resolveTarget(config_);
    // The screen writer's size is that of the take's start: a window or a
    // display that changed size meanwhile is scaled to fit it.
    target.sizing = target_->sizing;
    stream = makeStream(target, take_->screenTrack());
    ScreenAccess::bounded<void>(kRestartLimitSeconds, "Restarting screen capture",
                                [capture = stream->stream()] { capture->start(); });
    control_.async([weak, stream, attempt] {
      if (auto self = weak.lock()) self->restartSucceeded(stream, attempt);
    });
  } catch (const std::exception& error) {
    // A start that answers after its limit must not leave a second capture
    // feeding the take.
    if (stream) stopAside(stream);
    control_.async([weak, attempt, description = describe(error)] {
      if (auto self = weak.lock()) self->restartFailed(attempt, description);
    });
  }
}

void Recorder::restartSucceeded(std::shared_ptr<ScreenStream> stream, int64_t attempt) {
  restarting_ = false;
  if (ending_) {
    // The take is being finished with the stream it had; the new one goes.
    stopAside(stream);
    env_.warn("Screen capture restarted (try " + std::to_string(attempt) + ").");
    return;
  }
  stream_ = std::move(stream);
  env_.warn("Screen capture restarted (try " + std::to_string(attempt) + ").");
  // A stream that the service ended before it became the take's had its
  // loss ignored (a restart was under way); it is lost now.
  if (stream_->stoppedByService()) streamLost(stream_);
}

void Recorder::restartFailed(int64_t attempt, const std::string& description) {
  if (ending_) return;
  env_.warn("Screen capture restart " + std::to_string(attempt) + " failed: " + description);
  ++failedRestarts_;
  if (losses_ > kMostRestarts) failedRestarts_ = static_cast<int64_t>(captureRestartDelaysMs.size());
  nextLossStep();
}

// ---- the simulated loss of tests ----

void Recorder::scheduleInjectedStreamLoss() {
  const auto seconds = injectedStreamLossAfter(std::getenv("VORN_TEST_DROP_STREAM_AT"));
  if (!seconds) return;
  std::weak_ptr<Recorder> weak = weak_from_this();
  control_.asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*seconds)),
                      [weak] {
                        auto self = weak.lock();
                        if (!self) return;
                        std::thread([weak, stream = self->stream_] {
                          nameThisThread("vorn.droptest");
                          if (stream) stream->stop();
                          auto recorder = weak.lock();
                          if (!recorder) return;
                          recorder->control_.async([weak, which = std::weak_ptr<ScreenStream>(stream)] {
                            auto r = weak.lock();
                            if (!r) return;
                            r->env_.warn("Test: injected stream error.");
                            r->streamLost(which);
                          });
                        }).detach();
                      });
}

}  // namespace vorn

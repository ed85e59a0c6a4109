#include "runtime/ScreenAccess.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "runtime/SerialQueue.hpp"

namespace vorn {
namespace {

const std::string kAdvice =
    "Screen Recording may be off for the app that runs vorn's recorder (in development this is Electron.app), or "
    "macOS's screen capture service is busy. Check System Settings > Privacy & Security > Screen & System Audio "
    "Recording, then try again.";

/// Work that does not answer until the test opens the gate (at the latest
/// when the gate goes away), so that no thread outlives its test blocked.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  ~Gate() { open.set_value(); }
};

/// Waits until every job the global queue had due before `seconds` from now
/// has run.
void drainGlobalQueueAfter(double seconds) {
  std::promise<void> done;
  globalQueue().asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
                           [&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

std::string timeoutError(const std::function<void()>& call) {
  try {
    call();
  } catch (const HelperError& e) {
    return e.description();
  }
  return "(no error)";
}

TEST(OnceContinuation, TheFirstAnswerWinsAndLaterOnesAreDropped) {
  OnceContinuation<int> once;
  EXPECT_FALSE(once.resumeReturning(1));  // nobody waits yet
  auto answer = once.arm();
  EXPECT_TRUE(once.resumeReturning(7));
  EXPECT_FALSE(once.resumeThrowing(std::make_exception_ptr(HelperError("late"))));
  EXPECT_FALSE(once.resumeReturning(8));
  EXPECT_EQ(answer.get(), 7);

  OnceContinuation<void> nothing;
  auto done = nothing.arm();
  EXPECT_TRUE(nothing.resumeThrowing(std::make_exception_ptr(HelperError("first"))));
  EXPECT_FALSE(nothing.resumeReturning());
  EXPECT_THROW(done.get(), HelperError);
}

TEST(ScreenAccessBounded, YieldsTheValueOfWorkThatAnswersInTime) {
  EXPECT_EQ(ScreenAccess::bounded<int>(3, "The thumbnail", [] { return 42; }), 42);
  auto owned = ScreenAccess::bounded<std::shared_ptr<int>>(3, "The thumbnail", [] { return std::make_shared<int>(5); });
  EXPECT_EQ(*owned, 5);
  EXPECT_EQ(ScreenAccess::bounded<std::optional<bool>>(3, "Stopping screen capture", [] { return std::nullopt; }),
            std::nullopt);
}

TEST(ScreenAccessBounded, TheLaterTimerChangesNothing) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  ScreenAccess::bounded<void>(1, "Starting screen capture", [ran] { ran->store(true); });
  EXPECT_TRUE(ran->load());
  drainGlobalQueueAfter(1.2);  // the timer job has fired into a finished call
}

TEST(ScreenAccessBounded, WorkThatNeverAnswersTimesOutWithTheLabelAndWholeSeconds) {
  auto gate = std::make_shared<Gate>();
  std::shared_future<void> opened = gate->opened;
  EXPECT_EQ(timeoutError([&] {
              ScreenAccess::bounded<int>(0.3, "Listing what is on screen", [opened] {
                opened.wait();
                return 1;
              });
            }),
            "Listing what is on screen got no answer from macOS in 0 s. " + kAdvice);
  EXPECT_EQ(timeoutError([&] {
              ScreenAccess::bounded<void>(0.2, "Restarting screen capture", [opened] { opened.wait(); });
            }),
            ScreenAccess::timeoutMessage("Restarting screen capture", 0.2));
}

TEST(ScreenAccessBounded, ErrorsOfTheWorkPassThroughUnchanged) {
  try {
    ScreenAccess::bounded<int>(3, "The thumbnail", []() -> int { throw PlatformError("X11", 11, "Resource busy"); });
    FAIL() << "no error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.domain(), "X11");
    EXPECT_EQ(e.code(), 11);
    EXPECT_STREQ(e.what(), "Resource busy");
  }
  EXPECT_THROW(ScreenAccess::bounded<void>(3, "The wallpaper", [] { throw HelperError("no picture"); }), HelperError);
}

TEST(ScreenAccessBounded, TimeoutMessageCarriesTheTruncatedSeconds) {
  const struct {
    const char* what;
    double seconds;
    std::string text;
  } cases[] = {
      {"Listing what is on screen", 8, "Listing what is on screen got no answer from macOS in 8 s. " + kAdvice},
      {"Restarting screen capture", 2.5, "Restarting screen capture got no answer from macOS in 2 s. " + kAdvice},
      {"The screen check", 0.99, "The screen check got no answer from macOS in 0 s. " + kAdvice},
  };
  for (const auto& c : cases) EXPECT_EQ(ScreenAccess::timeoutMessage(c.what, c.seconds), c.text);
}

TEST(ScreenAccessHangSwitch, DecidesByExactOneOrLabelPrefix) {
  const struct {
    const char* setting;
    const char* what;
    bool hangs;
  } cases[] = {
      {"1", "Listing what is on screen", true},
      {"1", "Stopping screen capture", true},
      {"Stopping", "Stopping screen capture", true},
      {"Stopping", "Starting screen capture", false},
      {"Stopping screen capture now", "Stopping screen capture", false},
      {"stopping", "Stopping screen capture", false},
      {"11", "Stopping screen capture", false},
      {"", "Stopping screen capture", false},
      {nullptr, "Stopping screen capture", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScreenAccess::shouldHang(c.setting, c.what), c.hangs) << (c.setting ? c.setting : "(unset)") << " / "
                                                                    << c.what;
}

TEST(ScreenAccessHangSwitch, TheEnvironmentMakesOnlyTheNamedCallsTimeOut) {
  ::setenv("VORN_TEST_SCREEN_HANG", "Stopping", 1);
  EXPECT_EQ(timeoutError([] { ScreenAccess::bounded<int>(0.2, "Stopping screen capture", [] { return 1; }); }),
            ScreenAccess::timeoutMessage("Stopping screen capture", 0.2));
  EXPECT_EQ(ScreenAccess::bounded<int>(3, "Starting screen capture", [] { return 2; }), 2);
  ::setenv("VORN_TEST_SCREEN_HANG", "1", 1);
  EXPECT_EQ(timeoutError([] { ScreenAccess::bounded<void>(0.2, "The thumbnail", [] {}); }),
            ScreenAccess::timeoutMessage("The thumbnail", 0.2));
  ::setenv("VORN_TEST_SCREEN_HANG", "", 1);
  EXPECT_EQ(ScreenAccess::bounded<int>(3, "Stopping screen capture", [] { return 3; }), 3);
  ::unsetenv("VORN_TEST_SCREEN_HANG");
}

TEST(ScreenAccessExplain, WordsEachKindOfError) {
  const std::string doing = "Listing what is on screen";
  const std::string permission =
      "Screen Recording is not allowed for the app that runs vorn's recorder (in development this is Electron.app). "
      "Allow it in System Settings > Privacy & Security > Screen & System Audio Recording, then quit and reopen the "
      "app.";
  const std::string timeout = ScreenAccess::timeoutMessage(doing, 8);
  const struct {
    std::exception_ptr error;
    std::string text;
  } cases[] = {
      {std::make_exception_ptr(HelperError("No display with id 7 (was it disconnected?).")),
       "No display with id 7 (was it disconnected?)."},
      {std::make_exception_ptr(HelperError(timeout)), timeout},  // no second advice
      {std::make_exception_ptr(captureError(CaptureErrorCode::userDeclined, "Not authorised")),
       permission},
      {std::make_exception_ptr(PlatformError("X11", errorNumber(CaptureErrorCode::userDeclined), "Not authorised")),
       doing + " failed: Not authorised (X11 -3801). " + kAdvice},
      {std::make_exception_ptr(PlatformError(kCaptureErrorDomain, -3802, "The window went away")),
       doing + " failed: The window went away (ScreenCapture -3802). " + kAdvice},
      {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_refused), "connect")),
       doing + " failed: connect: Connection refused (generic 111). " + kAdvice},
      {std::make_exception_ptr(std::runtime_error("odd")), doing + " failed: odd (std::runtime_error 0). " + kAdvice},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(ScreenAccess::explain(e, doing), c.text);
    }
  }
}

}  // namespace
}  // namespace vorn

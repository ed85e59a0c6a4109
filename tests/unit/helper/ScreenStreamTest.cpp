#include "media/ScreenStream.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "CaptureFakes.hpp"
#include "media/TakeWriter.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace test;

ResolvedTarget target(int64_t w, int64_t h, std::optional<Rect> sourceRect = std::nullopt) {
  ResolvedTarget t;
  t.filter = ContentFilter::displayExcludingWindows(CaptureDisplay{1, {0, 0, 1920, 1080}});
  t.region = {0, 0, 1920, 1080};
  t.sourceRect = sourceRect;
  t.sizing = TakeSizing{{w / 2, h / 2}, {w, h}};
  return t;
}

TEST(StreamConfiguration, FollowsTheTargetAndTheFrameRate) {
  struct Case {
    ResolvedTarget target;
    int64_t fps;
    int64_t intervalNs;
  } cases[] = {
      {target(1920, 1080), 30, 16'666'666},
      {target(640, 480, Rect{60, 20, 320, 240}), 1, 500'000'000},
      {target(1280, 720), 24, 20'833'333},
  };
  for (const auto& c : cases) {
    const StreamConfiguration s = streamConfiguration(c.target, c.fps);
    EXPECT_EQ(s.width, c.target.sizing.encoded.w);
    EXPECT_EQ(s.height, c.target.sizing.encoded.h);
    EXPECT_EQ(s.sourceRect, c.target.sourceRect);
    EXPECT_EQ(s.minimumFrameIntervalNs, c.intervalNs);
    EXPECT_EQ(s.queueDepth, 6);
    EXPECT_FALSE(s.showsCursor);
  }
}

class ScreenStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorn-screen-stream-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    screen_ = std::make_shared<TakeWriter>(
        (dir_ / "screen.mp4").string(), TakeVideo{64, 48, 1'500'000}, 30, std::vector<TakeAudioTrack>{},
        [this](const std::string& path) { return std::make_unique<CountingMovieWriter>(movie_, path); });
    screen_->start();
    // The track shares its writer's life, as the take hands it out.
    track_ = std::shared_ptr<FrameTrack>(screen_, screen_->video());
  }
  void TearDown() override { fs::remove_all(dir_); }

  /// Frames the writer has appended once its queue has caught up.
  size_t appended() {
    (void)screen_->hasSamples();  // waits for the writer's queue
    std::lock_guard<std::mutex> guard(movie_.lock);
    return movie_.frameTimes.size();
  }

  fs::path dir_;
  MovieLog movie_;
  std::shared_ptr<TakeWriter> screen_;
  std::shared_ptr<FrameTrack> track_;
  FakeCaptureService capture_;
};

TEST_F(ScreenStreamTest, OnlyCompletePicturesAreOfferedAndTheFirstIsAnnouncedOnce) {
  ScreenStream stream(capture_, target(64, 48), 30, track_);
  int firsts = 0;
  stream.setOnFirstFrame([&] { ++firsts; });
  auto state = capture_.stream(0);
  ASSERT_TRUE(state);
  // The stream learns when the track takes its next picture.
  ASSERT_TRUE(state->consumer);
  screen_->video()->expectNextTake(1234);
  EXPECT_EQ(state->consumer->nextPictureUseNs(), 1234u);

  for (auto status : {FrameStatus::idle, FrameStatus::blank, FrameStatus::suspended, FrameStatus::started,
                      FrameStatus::stopped})
    state->deliver(status);
  screen_->pump(3);
  EXPECT_EQ(appended(), 0u);  // nothing to repeat yet
  EXPECT_EQ(firsts, 0);

  state->deliver();
  screen_->pump(3);
  EXPECT_EQ(appended(), 3u);
  EXPECT_EQ(firsts, 1);
  state->deliver();
  EXPECT_EQ(firsts, 1);
}

// The capture thread may hand on a picture after the take has let go of its
// files; the track it offers to, and the writer behind it, are still there.
TEST_F(ScreenStreamTest, APictureAfterTheTakeLetGoOfItsWriterStillFindsTheTrack) {
  std::weak_ptr<TakeWriter> writer = screen_;
  auto state = [&] {
    ScreenStream stream(capture_, target(64, 48), 30, track_);
    return capture_.stream(0);
  }();
  screen_.reset();
  track_.reset();
  EXPECT_FALSE(writer.expired());
  state->deliver();
  state->screen = nullptr;  // the service lets go of the handler
  state->consumer = nullptr;
  EXPECT_TRUE(writer.expired());
}

TEST_F(ScreenStreamTest, AStopByTheServiceReachesItsCallback) {
  ScreenStream stream(capture_, target(64, 48), 30, track_);
  std::string stoppedWith;
  stream.setOnStopped([&](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& error) {
      stoppedWith = error.what();
    }
  });
  auto state = capture_.stream(0);
  state->drop();
  EXPECT_EQ(stoppedWith, "The X connection broke.");
}

TEST_F(ScreenStreamTest, StopGivesUpOnAStreamThatDoesNotAnswer) {
  auto gate = std::make_shared<Gate>();
  capture_.onStop = [gate] { gate->wait(); };
  ScreenStream stream(capture_, target(64, 48), 30, track_);
  stream.stop();  // returns, after its limit
  EXPECT_FALSE(capture_.stream(0)->stopped);
  gate->open();
}

}  // namespace
}  // namespace vorn

// The frame track's picture queue and effort rule against an encoder that
// stalls: each frame shows the picture that was on screen at its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "media/FrameTrack.hpp"

namespace vorn {
namespace {

constexpr int kW = 64, kH = 48;

class NumberedPicture final : public PictureBuffer {
 public:
  NumberedPicture() : bytes_(static_cast<size_t>(kW) * kH * 3 / 2) {}
  int width() const override { return kW; }
  int height() const override { return kH; }
  int planeCount() const override { return 2; }
  PicturePlane plane(int i) const override {
    if (i == 0) return {bytes_.data(), kW, kH};
    if (i == 1) return {bytes_.data() + static_cast<size_t>(kW) * kH, kW, kH / 2};
    return {};
  }
  uint8_t* mutableBase(int i) override { return const_cast<uint8_t*>(plane(i).base); }
  void markChanged() override { ++changes; }
  int number() const {
    int n = 0;
    std::memcpy(&n, bytes_.data(), sizeof n);
    return n;
  }
  void setNumber(int n) { std::memcpy(bytes_.data(), &n, sizeof n); }
  int changes = 0;

 private:
  std::vector<uint8_t> bytes_;
};

/// An encoder given `speed` units of work per frame interval: a new picture
/// costs the effort step's price, a repeat next to nothing.
class SlowEncoder final : public VideoWriterInput {
 public:
  PictureRef makePicture() override {
    ++made;
    return std::make_shared<NumberedPicture>();
  }
  bool isReadyForMoreMediaData() const override { return budget > 0; }
  bool append(const PictureBuffer& picture, MediaTime time) override {
    const int n = static_cast<const NumberedPicture&>(picture).number();
    const bool repeat = !shown.empty() && shown.back() == n;
    budget -= repeat ? 0.05 : cost[static_cast<size_t>(step)];
    times.push_back(time);
    shown.push_back(n);
    return true;
  }
  void markAsFinished() override {}
  int effortSteps() const override { return 3; }
  void setEffort(int s) override {
    step = s;
    steps.push_back(s);
  }

  double cost[3] = {1.5, 1.0, 0.7};
  double budget = 0;
  int step = 0;
  int made = 0;
  std::vector<int> steps;
  std::vector<int> shown;  // the picture of each frame written
  std::vector<MediaTime> times;
};

/// A screen whose picture changes every frame interval: picture n is the one
/// on screen from frame n on. Before each tick of the frame clock the capture
/// offers the screen; the tick opens the next frame and gives the encoder its
/// interval's work, unless it is stalled.
struct Take {
  SlowEncoder encoder;
  FrameTrack track{encoder, kW, kH, 30};
  int64_t due = 0;
  NumberedPicture source;

  void run(int64_t frames, double speed, bool stalled = false) {
    for (int64_t i = 0; i < frames; ++i) {
      source.setNumber(static_cast<int>(due));
      track.offer(source);
      ++due;
      track.openFrame(due);
      if (stalled) continue;
      encoder.budget = std::min(encoder.budget + speed, 4.0);
      track.appendDue(due);
    }
  }
  /// The longest run of frames that showed one picture.
  size_t longestHold(size_t from = 0) const {
    size_t longest = 0, run = 0;
    for (size_t i = from; i < encoder.shown.size(); ++i) {
      run = i > from && encoder.shown[i] == encoder.shown[i - 1] ? run + 1 : 1;
      longest = std::max(longest, run);
    }
    return longest;
  }
};

TEST(FrameTrackQueue, AnEncoderStalledForAMomentStillGetsEachFramesOwnPicture) {
  Take take;
  take.run(30, 3.0);
  ASSERT_GT(take.track.queueFrames(), 6);
  take.run(6, 0, true);  // a fifth of a second
  take.run(60, 3.0);
  const auto frames = static_cast<size_t>(take.due);
  ASSERT_EQ(take.encoder.shown.size(), frames);
  for (size_t f = 0; f < frames; ++f) {
    EXPECT_EQ(take.encoder.shown[f], static_cast<int>(f)) << f;
    EXPECT_EQ(take.encoder.times[f], (MediaTime{static_cast<int64_t>(f), 30}));
  }
  EXPECT_TRUE(take.encoder.steps.empty());
  // Buffers go round: a few for the whole take, not one per picture.
  EXPECT_LE(take.encoder.made, take.track.queueFrames() + 3);
}

TEST(FrameTrackQueue, APictureReadBeforeATickButConvertedAfterItBelongsToTheFrameThatTickAsked) {
  // The screen is read just before each tick, and its conversion ends just
  // after it (a busy machine); the writer runs later still.
  constexpr uint64_t kTick = 33'333'333;
  SlowEncoder encoder;
  FrameTrack track{encoder, kW, kH, 30};
  NumberedPicture source;
  for (int64_t due = 1; due <= 20; ++due) {
    const uint64_t tickNs = 1'000'000'000 + static_cast<uint64_t>(due) * kTick;
    track.openFrame(due, tickNs);
    source.setNumber(static_cast<int>(due - 1));
    track.offer(source, tickNs - 2'000'000);
    encoder.budget = 4.0;
    track.appendDue(due);
  }
  ASSERT_EQ(encoder.shown.size(), 20u);
  // Frame f shows the picture read for it, not the one before.
  for (size_t f = 0; f < encoder.shown.size(); ++f) EXPECT_EQ(encoder.shown[f], static_cast<int>(f)) << f;
}

TEST(FrameTrackQueue, ALongStallIsThinnedEvenlyInsteadOfHeld) {
  Take take;
  take.run(30, 3.0);
  take.run(48, 0, true);  // six times the queue
  take.run(450, 3.0);
  ASSERT_EQ(take.encoder.shown.size(), static_cast<size_t>(take.due));
  // The stall's frames show pictures of their own stretch, spread over it
  // (and a frame dropped here and there while the encoder catches up).
  const std::vector<int> stall(take.encoder.shown.begin() + 30, take.encoder.shown.begin() + 78);
  for (size_t f = 0; f < stall.size(); ++f) EXPECT_LE(stall[f], static_cast<int>(30 + f)) << f;
  EXPECT_GE(std::set<int>(stall.begin(), stall.end()).size(), static_cast<size_t>(take.track.queueFrames() - 1));
  EXPECT_LE(take.longestHold(), static_cast<size_t>(48 / (take.track.queueFrames() - 1) + 2));
  EXPECT_TRUE(std::is_sorted(take.encoder.shown.begin(), take.encoder.shown.end()));
  EXPECT_EQ(take.longestHold(take.encoder.shown.size() - 30), 1u);
}

TEST(FrameTrackQueue, AnEncoderTooSlowForLongLowersEffortThenDropsEvenlyThenRecovers) {
  Take take;
  take.run(30, 3.0);
  take.run(600, 0.4);  // too slow even at the least effort
  const EncoderEffort slow = take.track.effort();
  take.run(1200, 3.0);

  // Effort went down one step at a time to the least, and later back up.
  ASSERT_GE(take.encoder.steps.size(), 4u);
  EXPECT_EQ(take.encoder.steps[0], 1);
  EXPECT_EQ(take.encoder.steps[1], 2);
  EXPECT_EQ(take.encoder.steps.back(), 0);
  EXPECT_EQ(slow.step, 2);
  EXPECT_GT(slow.drops, 0);
  EXPECT_EQ(take.track.effort().drops, 0);
  // Every frame written once, in order, with a picture of its own time or
  // a little before; no long hold while it was slow, none once it is fast.
  ASSERT_EQ(take.encoder.times.size(), static_cast<size_t>(take.due));
  for (size_t f = 0; f < take.encoder.times.size(); ++f)
    ASSERT_EQ(take.encoder.times[f], (MediaTime{static_cast<int64_t>(f), 30}));
  EXPECT_TRUE(std::is_sorted(take.encoder.shown.begin(), take.encoder.shown.end()));
  EXPECT_LE(take.longestHold(), 4u);
  EXPECT_EQ(take.longestHold(take.encoder.shown.size() - 100), 1u);
}

TEST(FrameTrackQueue, NoPictureFillsTheFramesBeforeItAndTheFirstOneDoes) {
  Take take;
  take.track.openFrame(5);
  take.encoder.budget = 10;
  take.track.appendDue(5);
  EXPECT_TRUE(take.encoder.shown.empty());
  take.due = 5;
  take.run(3, 3.0);
  EXPECT_EQ(take.encoder.shown, (std::vector<int>{5, 5, 5, 5, 5, 5, 6, 7}));
}

}  // namespace
}  // namespace vorn

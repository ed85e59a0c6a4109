#pragma once
// The constant-rate video track of a take writer. Capture threads offer
// pictures at whatever rate they come; the track keeps its own copy of the
// latest one, and the writer appends that copy once for every frame that is
// due, so the file holds exactly one frame per frame interval.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "MovieWriter.hpp"
#include "Picture.hpp"

namespace vorn {

class FrameTrack {
 public:
  /// How long `finish` waits for the encoder to take the last frames.
  static constexpr std::chrono::nanoseconds defaultFinishLimit = std::chrono::seconds(10);

  FrameTrack(VideoWriterInput& input, int64_t width, int64_t height, int64_t fps,
             std::chrono::nanoseconds finishLimit = defaultFinishLimit);
  FrameTrack(const FrameTrack&) = delete;
  FrameTrack& operator=(const FrameTrack&) = delete;

  /// From capture threads: copies the picture and makes the copy the latest.
  /// A picture of another size, or not of two planes, is ignored.
  void offer(const Picture& picture);

  /// A buffer of the track's size from the writer's pool for a capture that
  /// fills it itself (a camera converting straight into it); null when none
  /// can be had. From any thread.
  PictureRef lendBuffer() { return makeBuffer(); }
  /// Makes a buffer of `lendBuffer`, now filled, the latest picture: no copy.
  /// A buffer of another size is ignored. From any thread.
  void adopt(PictureRef picture);
  /// Makes video-range black the latest picture unless a picture came
  /// already, so that the track is padded with black until its capture
  /// delivers. False when no buffer could be had.
  bool startBlack();

  // The rest runs on the owning writer's queue only.

  /// Appends the latest picture until `due` frames are written, while the
  /// encoder takes them. Nothing before the first offer: the frames stay due.
  void appendDue(int64_t due);
  /// Writes the frames missing up to `total` (video-range black when no
  /// picture ever came) within the finish limit, then finishes the input.
  void finish(int64_t total);
  int64_t written() const { return written_; }

  /// When the next frame will take the latest picture, on the host clock
  /// (0: not known). The frame clock says it; the capture stream that feeds
  /// the track asks it (through its screen stream) to leave out pictures
  /// that a later one would replace before then. Both from any thread.
  void expectNextTake(uint64_t hostNs) { nextTake_.store(hostNs, std::memory_order_relaxed); }
  uint64_t nextTakeNs() const { return nextTake_.load(std::memory_order_relaxed); }

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  int64_t fps() const { return fps_; }

 private:
  PictureRef makeBuffer();
  PictureRef makeBlack();
  PictureRef latest() const;
  void appendLatestUpTo(const PictureRef& picture, int64_t total);

  VideoWriterInput& input_;
  const int64_t width_;
  const int64_t height_;
  const int64_t fps_;
  const std::chrono::nanoseconds finishLimit_;
  mutable std::mutex lock_;
  PictureRef latest_;  // guarded by lock_
  int64_t written_ = 0;
  std::atomic<uint64_t> nextTake_{0};
};

}  // namespace vorn

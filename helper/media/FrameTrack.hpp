#pragma once
// The constant-rate video track of a take writer. Capture threads offer
// pictures at whatever rate they come; the track copies each into a pooled
// buffer and queues it with the frame it belongs to (the first frame not yet
// complete when it came), and the writer appends, for every complete frame,
// the newest picture that belongs to that frame or an earlier one, so the file
// holds exactly one frame per frame interval, each showing what was on the
// screen at its time even when the encoder fell behind for a moment.
//
// The queue is a few frames deep and never makes a capture thread wait: when
// it is full, the picture whose neighbours lie closest together is left out,
// so that a longer stall thins the pictures evenly instead of holding one.
// An encoder that stays behind for longer than the queue is given less work
// by the effort rule (vorn/core/EncoderEffort.hpp): less analysis first, then
// a frame here and there that shows its predecessor's picture again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "MovieWriter.hpp"
#include "Picture.hpp"
#include "vorn/core/EncoderEffort.hpp"

namespace vorn {

class FrameTrack {
 public:
  /// How long `finish` waits for the encoder to take the last frames.
  static constexpr std::chrono::nanoseconds defaultFinishLimit = std::chrono::seconds(10);
  /// Frames of pictures queued at most, and the bytes they may take together.
  static constexpr int64_t kMostQueued = 8;
  static constexpr int64_t kQueueBytes = 64 << 20;

  FrameTrack(VideoWriterInput& input, int64_t width, int64_t height, int64_t fps,
             std::chrono::nanoseconds finishLimit = defaultFinishLimit);
  FrameTrack(const FrameTrack&) = delete;
  FrameTrack& operator=(const FrameTrack&) = delete;

  /// From capture threads: copies the picture into a pooled buffer and
  /// queues it. A picture of another size, or not of two planes, is ignored.
  /// `takenAtNs`, the host time the screen was read (0: now), decides its
  /// frame: one read before the frame clock's last tick belongs to the frame
  /// that tick opened, however long its conversion took.
  void offer(const Picture& picture, uint64_t takenAtNs = 0);

  /// A buffer of the track's size from its pool for a capture that fills it
  /// itself (a camera converting straight into it); null when none can be
  /// had. From any thread.
  PictureRef lendBuffer();
  /// Queues a buffer of `lendBuffer`, now filled: no copy. A buffer of
  /// another size is ignored. From any thread.
  void adopt(PictureRef picture);
  /// Queues video-range black unless a picture came already, so that the
  /// track is padded with black until its capture delivers. False when no
  /// buffer could be had.
  bool startBlack();

  /// From the frame clock, before the writer is asked for `due` frames, at
  /// host time `atNs`: pictures taken from now on belong to frame `due` or a
  /// later one.
  void openFrame(int64_t due, uint64_t atNs = 0);

  // The rest runs on the owning writer's queue only.

  /// Appends frames until `due` are written, while the encoder takes them.
  /// Nothing before the first picture: the frames stay due.
  void appendDue(int64_t due);
  /// Writes the frames missing up to `total` (video-range black when no
  /// picture ever came) within the finish limit, then finishes the input.
  void finish(int64_t total);
  int64_t written() const { return written_; }
  /// How hard the encoder is working and how often frames are dropped.
  const EncoderEffort& effort() const { return effort_; }
  /// Frames the queue holds at most for this picture size.
  int64_t queueFrames() const { return depth_; }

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
  struct Queued {
    PictureRef picture;
    int64_t frame = 0;
  };

  /// A buffer from the spares, or a new one from the input.
  PictureRef takeBuffer();
  PictureRef makeBlack();
  /// Queues a filled buffer for the frame that was open at `takenAtNs` (0:
  /// the one open now).
  void enqueue(PictureRef picture, uint64_t takenAtNs = 0);
  /// Gives a buffer back to the spares (or lets it go when they are full).
  /// Under lock_.
  void spareLocked(PictureRef&& picture);
  /// Appends frames up to `total` while the encoder takes them.
  void appendUpTo(int64_t total);
  bool havePicture() const;

  VideoWriterInput& input_;
  const int64_t width_;
  const int64_t height_;
  const int64_t fps_;
  const int64_t depth_;
  const std::chrono::nanoseconds finishLimit_;
  const EffortLimits limits_;
  mutable std::mutex lock_;
  // Guarded by lock_: the frame open now, since when, and the one before.
  int64_t openFrame_ = 0;
  int64_t openedBefore_ = 0;
  uint64_t openedAtNs_ = 0;
  // Guarded by lock_; their room is reserved once, so that neither grows.
  std::vector<Queued> queue_;         // oldest first, frames ascending
  std::vector<PictureRef> spares_;    // buffers nobody else holds
  PictureRef shown_;                  // the picture of the last frame written
  // On the writer's queue only.
  PictureRef waiting_;  // a new picture held back one frame by a drop
  int64_t written_ = 0;
  EncoderEffort effort_;
  int effortSet_ = 0;
  std::atomic<uint64_t> nextTake_{0};
};

}  // namespace vorn

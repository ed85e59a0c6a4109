#include "media/FrameTrack.hpp"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

namespace vorn {

namespace {

// While finishing, the encoder is asked again this often whether it takes
// more: short against the 10-second limit, long enough not to spin.
constexpr auto kFinishPollInterval = std::chrono::milliseconds(2);

// Video-range black in 4:2:0 Y'CbCr: the lowest luma code, neutral chroma.
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

// At least this many frames are queued whatever the picture size.
constexpr int64_t kFewestQueued = 3;
// Buffers beyond the queue's: the one shown last, the one being filled, and
// one held back by a drop.
constexpr int64_t kBuffersBesideQueue = 3;
// After this many seconds on time the effort goes a notch back up.
constexpr int64_t kCalmSeconds = 2;

int64_t queueDepth(int64_t width, int64_t height) {
  const int64_t bytes = std::max<int64_t>(1, width * height * 3 / 2);
  return std::clamp(FrameTrack::kQueueBytes / bytes, kFewestQueued, FrameTrack::kMostQueued);
}

void copyPicture(const Picture& picture, PictureBuffer& copy) {
  for (int p = 0; p < 2; ++p) {
    const PicturePlane from = picture.plane(p);
    const PicturePlane to = copy.plane(p);
    uint8_t* toBase = copy.mutableBase(p);
    if (!from.base || !toBase) continue;
    const int rows = std::min(from.height, to.height);
    if (rows <= 0) continue;
    if (from.bytesPerRow == to.bytesPerRow) {
      std::memcpy(toBase, from.base, static_cast<size_t>(rows) * static_cast<size_t>(from.bytesPerRow));
    } else {
      const auto length = static_cast<size_t>(std::max(0, std::min(from.bytesPerRow, to.bytesPerRow)));
      for (int row = 0; row < rows; ++row) {
        std::memcpy(toBase + static_cast<ptrdiff_t>(row) * to.bytesPerRow,
                    from.base + static_cast<ptrdiff_t>(row) * from.bytesPerRow, length);
      }
    }
  }
}

}  // namespace

FrameTrack::FrameTrack(VideoWriterInput& input, int64_t width, int64_t height, int64_t fps,
                       std::chrono::nanoseconds finishLimit)
    : input_(input),
      width_(width),
      height_(height),
      fps_(fps),
      depth_(queueDepth(width, height)),
      finishLimit_(finishLimit),
      limits_{std::max(1, input.effortSteps()), depth_, kCalmSeconds * std::max<int64_t>(1, fps)} {
  queue_.reserve(static_cast<size_t>(depth_) + 1);
  spares_.reserve(static_cast<size_t>(depth_ + kBuffersBesideQueue));
}

PictureRef FrameTrack::takeBuffer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!spares_.empty()) {
      PictureRef spare = std::move(spares_.back());
      spares_.pop_back();
      return spare;
    }
  }
  return input_.makePicture();
}

void FrameTrack::spareLocked(PictureRef&& picture) {
  // A buffer somebody else still holds (a capture that was lent it) is not
  // the track's to fill again.
  if (!picture) return;
  if (picture.use_count() == 1 && spares_.size() < spares_.capacity()) {
    spares_.push_back(std::move(picture));
  } else {
    picture.reset();
  }
}

PictureRef FrameTrack::lendBuffer() {
  PictureRef buffer = takeBuffer();
  if (buffer) buffer->markChanged();
  return buffer;
}

void FrameTrack::offer(const Picture& picture, uint64_t takenAtNs) {
  if (picture.width() != width_ || picture.height() != height_ || picture.planeCount() != 2) return;
  PictureRef copy = takeBuffer();
  if (!copy) return;
  copyPicture(picture, *copy);
  copy->markChanged();
  enqueue(std::move(copy), takenAtNs);
}

void FrameTrack::adopt(PictureRef picture) {
  if (!picture || picture->width() != width_ || picture->height() != height_ || picture->planeCount() != 2) return;
  enqueue(std::move(picture));
}

void FrameTrack::openFrame(int64_t due, uint64_t atNs) {
  std::lock_guard<std::mutex> guard(lock_);
  if (due <= openFrame_) return;
  openedBefore_ = openFrame_;
  openFrame_ = due;
  openedAtNs_ = atNs;
}

void FrameTrack::enqueue(PictureRef picture, uint64_t takenAtNs) {
  PictureRef gone;
  std::lock_guard<std::mutex> guard(lock_);
  // A picture read before the last tick but converted after it still shows
  // the screen of the frame that tick asked for: the writer, if it has not
  // written that frame yet, gets it there (a busy machine's conversion
  // would otherwise put it a frame late).
  int64_t frame = takenAtNs != 0 && takenAtNs < openedAtNs_ ? openedBefore_ : openFrame_;
  if (!queue_.empty() && queue_.back().frame > frame) frame = queue_.back().frame;
  if (!queue_.empty() && queue_.back().frame >= frame) {
    // A newer picture of the same frame: only the last one would be shown.
    gone = std::exchange(queue_.back().picture, std::move(picture));
  } else {
    queue_.push_back({std::move(picture), frame});
    if (static_cast<int64_t>(queue_.size()) > depth_) {
      // Full: leave out the picture whose neighbours lie closest together,
      // the older one of equals, never the oldest nor the newest. Repeated,
      // this thins a long stall evenly.
      size_t out = 1;
      int64_t closest = queue_[2].frame - queue_[0].frame;
      for (size_t i = 2; i + 1 < queue_.size(); ++i) {
        const int64_t span = queue_[i + 1].frame - queue_[i - 1].frame;
        if (span < closest) {
          closest = span;
          out = i;
        }
      }
      gone = std::move(queue_[out].picture);
      queue_.erase(queue_.begin() + static_cast<ptrdiff_t>(out));
    }
  }
  spareLocked(std::move(gone));
}

PictureRef FrameTrack::makeBlack() {
  PictureRef black = takeBuffer();
  if (!black) return nullptr;
  for (int p = 0; p < 2; ++p) {
    const PicturePlane plane = black->plane(p);
    if (uint8_t* base = black->mutableBase(p)) {
      std::memset(base, p == 0 ? kBlackLuma : kNeutralChroma,
                  static_cast<size_t>(plane.bytesPerRow) * static_cast<size_t>(plane.height));
    }
  }
  black->markChanged();
  return black;
}

bool FrameTrack::startBlack() {
  PictureRef black = makeBlack();
  if (!black) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (!shown_ && queue_.empty()) {
    queue_.push_back({std::move(black), 0});
  } else {
    spareLocked(std::move(black));
  }
  return true;
}

bool FrameTrack::havePicture() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shown_ || !queue_.empty();
}

void FrameTrack::appendUpTo(int64_t total) {
  while (written_ < total && input_.isReadyForMoreMediaData()) {
    const int64_t frame = written_;
    PictureRef fresh;
    PictureRef shown;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The newest picture that came by this frame is the one on screen at
      // it; the very first picture also fills the frames before it.
      while (!queue_.empty() && (queue_.front().frame <= frame || (!shown_ && !waiting_ && !fresh))) {
        spareLocked(std::move(fresh));
        fresh = std::move(queue_.front().picture);
        queue_.erase(queue_.begin());
      }
      if (fresh) {
        spareLocked(std::move(waiting_));
        waiting_ = std::move(fresh);
      }
      // The encoder is judged by how far it is behind the frame clock.
      effort_ = nextEffort(effort_, total - frame - 1, limits_);
      if (waiting_ && (!shown_ || !dropsFrame(effort_, frame))) {
        spareLocked(std::move(shown_));
        shown_ = std::move(waiting_);
      }
      shown = shown_;
    }
    if (!shown) return;
    if (effort_.step != effortSet_) {
      effortSet_ = effort_.step;
      input_.setEffort(effortSet_);
    }
    if (!input_.append(*shown, MediaTime{frame, static_cast<int32_t>(fps_)})) return;
    ++written_;
  }
}

void FrameTrack::appendDue(int64_t due) { appendUpTo(due); }

void FrameTrack::finish(int64_t total) {
  if (!havePicture()) startBlack();
  const auto deadline = std::chrono::steady_clock::now() + finishLimit_;
  while (written_ < total) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (havePicture()) appendUpTo(total);
    if (written_ < total) std::this_thread::sleep_for(kFinishPollInterval);
  }
  input_.markAsFinished();
}

}  // namespace vorn

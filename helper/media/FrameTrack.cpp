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

}  // namespace

FrameTrack::FrameTrack(VideoWriterInput& input, int64_t width, int64_t height, int64_t fps,
                       std::chrono::nanoseconds finishLimit)
    : input_(input), width_(width), height_(height), fps_(fps), finishLimit_(finishLimit) {}

PictureRef FrameTrack::makeBuffer() { return input_.makePicture(); }

PictureRef FrameTrack::latest() const {
  std::lock_guard<std::mutex> guard(lock_);
  return latest_;
}

void FrameTrack::offer(const Picture& picture) {
  if (picture.width() != width_ || picture.height() != height_ || picture.planeCount() != 2) return;
  PictureRef copy = makeBuffer();
  if (!copy) return;
  for (int p = 0; p < 2; ++p) {
    const PicturePlane from = picture.plane(p);
    const PicturePlane to = copy->plane(p);
    uint8_t* toBase = copy->mutableBase(p);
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
  PictureRef previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::exchange(latest_, std::move(copy));
  }
  // `previous` goes back to the pool here, outside the lock.
}

void FrameTrack::adopt(PictureRef picture) {
  if (!picture || picture->width() != width_ || picture->height() != height_ || picture->planeCount() != 2) return;
  PictureRef previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::exchange(latest_, std::move(picture));
  }
}

PictureRef FrameTrack::makeBlack() {
  PictureRef black = makeBuffer();
  if (!black) return nullptr;
  for (int p = 0; p < 2; ++p) {
    const PicturePlane plane = black->plane(p);
    if (uint8_t* base = black->mutableBase(p)) {
      std::memset(base, p == 0 ? kBlackLuma : kNeutralChroma,
                  static_cast<size_t>(plane.bytesPerRow) * static_cast<size_t>(plane.height));
    }
  }
  return black;
}

bool FrameTrack::startBlack() {
  PictureRef black = makeBlack();
  if (!black) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (!latest_) latest_ = std::move(black);
  return true;
}

void FrameTrack::appendLatestUpTo(const PictureRef& picture, int64_t total) {
  while (written_ < total && input_.isReadyForMoreMediaData()) {
    if (!input_.append(*picture, MediaTime{written_, static_cast<int32_t>(fps_)})) return;
    ++written_;
  }
}

void FrameTrack::appendDue(int64_t due) {
  PictureRef picture = latest();
  if (!picture) return;
  appendLatestUpTo(picture, due);
}

void FrameTrack::finish(int64_t total) {
  if (!latest()) startBlack();
  const auto deadline = std::chrono::steady_clock::now() + finishLimit_;
  while (written_ < total) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (PictureRef picture = latest()) appendLatestUpTo(picture, total);
    if (written_ < total) std::this_thread::sleep_for(kFinishPollInterval);
  }
  input_.markAsFinished();
}

}  // namespace vorn

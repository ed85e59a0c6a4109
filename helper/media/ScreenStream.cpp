#include "media/ScreenStream.hpp"

#include <cstring>

#include "runtime/ScreenAccess.hpp"

namespace vorn {

namespace {

/// Pictures queued inside the capture path at most; a few absorb a slow
/// encoder turn without holding much memory at 4K.
constexpr int kQueueDepth = 6;
/// How long the capture may take to start: a few seconds for a busy X
/// server, not an endless wait.
constexpr double kStartLimitSeconds = 10;
/// The longest wait for a stream to stop: after this it is left to itself.
constexpr double kStopLimitSeconds = 3;

}  // namespace

StreamConfiguration streamConfiguration(const ResolvedTarget& target, int64_t fps) {
  StreamConfiguration c;
  c.width = target.sizing.encoded.w;
  c.height = target.sizing.encoded.h;
  c.sourceRect = target.sourceRect;
  // Twice the take's frame rate, so that a picture is never more than half
  // a frame old when the frame timer takes it.
  c.minimumFrameIntervalNs = 1'000'000'000 / (2 * (fps > 0 ? fps : 1));
  c.queueDepth = kQueueDepth;
  c.showsCursor = false;
  return c;
}

ScreenStream::ScreenStream(ScreenCaptureService& service, const ResolvedTarget& target, int64_t fps,
                           std::shared_ptr<FrameTrack> track)
    : outputs_(std::make_shared<Outputs>()) {
  outputs_->track = std::move(track);
  outputs_->attached = outputs_->track != nullptr;
  std::weak_ptr<Outputs> weak = outputs_;
  const StreamConfiguration configuration = streamConfiguration(target, fps);
  stream_ = std::shared_ptr<CaptureStream>(
      service.makeStream(target.filter, configuration,
                         [weak](const std::exception_ptr& error) {
                           auto outputs = weak.lock();
                           if (!outputs) return;
                           outputs->stoppedByService = true;
                           if (outputs->onStopped) outputs->onStopped(error);
                         }));
  // The frame track says when it next takes a picture, so that the stream
  // converts only the last picture before each frame (half of them when
  // everything moves) instead of every one it could.
  stream_->addScreenOutput([outputs = outputs_](const ScreenFrame& frame) { picture(*outputs, frame); }, outputs_);
}

void ScreenStream::attach(std::shared_ptr<FrameTrack> track) {
  std::lock_guard<std::mutex> guard(outputs_->waiting);
  if (outputs_->attached) return;
  outputs_->track = std::move(track);
  Outputs::Kept& kept = outputs_->kept;
  if (outputs_->track && !kept.bytes.empty()) {
    const PicturePlane luma{kept.bytes.data(), kept.lumaStride, kept.height};
    const PicturePlane chroma{kept.bytes.data() + kept.chromaOffset, kept.chromaStride, (kept.height + 1) / 2};
    outputs_->track->offer(PictureView(kept.width, kept.height, {luma, chroma}));
  }
  kept = {};
  outputs_->attached.store(true, std::memory_order_release);
}

void ScreenStream::setOnFirstFrame(std::function<void()> handler) { outputs_->onFirstFrame = std::move(handler); }
void ScreenStream::setOnStopped(StopHandler handler) { outputs_->onStopped = std::move(handler); }

uint64_t ScreenStream::Outputs::nextPictureUseNs() const {
  return attached.load(std::memory_order_acquire) && track ? track->nextTakeNs() : 0;
}

void ScreenStream::Outputs::offer(const ScreenFrame& frame) {
  if (!attached.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(waiting);
    if (!attached) {
      // Before the track exists the latest picture waits here (one copy,
      // made at the start only): the stream shows a still screen once.
      const size_t lumaBytes = static_cast<size_t>(frame.lumaStride) * static_cast<size_t>(frame.height);
      const size_t chromaBytes = static_cast<size_t>(frame.chromaStride) * static_cast<size_t>((frame.height + 1) / 2);
      kept.bytes.resize(lumaBytes + chromaBytes);
      std::memcpy(kept.bytes.data(), frame.luma, lumaBytes);
      std::memcpy(kept.bytes.data() + lumaBytes, frame.chroma, chromaBytes);
      kept.width = frame.width;
      kept.height = frame.height;
      kept.lumaStride = frame.lumaStride;
      kept.chromaStride = frame.chromaStride;
      kept.chromaOffset = lumaBytes;
      return;
    }
  }
  if (FrameTrack* frames = track.get()) {
    const PicturePlane luma{frame.luma, frame.lumaStride, frame.height};
    const PicturePlane chroma{frame.chroma, frame.chromaStride, (frame.height + 1) / 2};
    frames->offer(PictureView(frame.width, frame.height, {luma, chroma}), frame.hostTimeNs);
  }
}

void ScreenStream::picture(Outputs& outputs, const ScreenFrame& frame) {
  // Idle, blank, suspended, started and stopped pictures are not new: the
  // track repeats the last complete one instead.
  if (frame.status != FrameStatus::complete) return;
  if (!frame.luma || !frame.chroma || frame.width <= 0 || frame.height <= 0) return;
  outputs.offer(frame);
  if (!outputs.gotFrame) {
    outputs.gotFrame = true;
    if (outputs.onFirstFrame) outputs.onFirstFrame();
  }
}

void ScreenStream::start() {
  try {
    ScreenAccess::bounded<void>(kStartLimitSeconds, "Starting screen capture",
                                [stream = stream_] { stream->start(); });
  } catch (const std::exception& error) {
    throw HelperError(ScreenAccess::explain(error, "Starting screen capture"));
  }
}

void ScreenStream::stop() {
  try {
    ScreenAccess::bounded<bool>(kStopLimitSeconds, "Stopping screen capture",
                                [stream = stream_] { return stream->stop(); });
  } catch (const std::exception&) {
    // The take ends or goes on either way; a stream that did not confirm
    // its stop is dropped.
  }
}

}  // namespace vorn

#include "media/ScreenStream.hpp"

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
  std::shared_ptr<const PictureConsumer> consumer;
  if (outputs_->track) consumer = outputs_;
  stream_->addScreenOutput([outputs = outputs_](const ScreenFrame& frame) { picture(*outputs, frame); },
                           std::move(consumer));
}

void ScreenStream::setOnFirstFrame(std::function<void()> handler) { outputs_->onFirstFrame = std::move(handler); }
void ScreenStream::setOnStopped(StopHandler handler) { outputs_->onStopped = std::move(handler); }

uint64_t ScreenStream::Outputs::nextPictureUseNs() const { return track ? track->nextTakeNs() : 0; }

void ScreenStream::picture(Outputs& outputs, const ScreenFrame& frame) {
  // Idle, blank, suspended, started and stopped pictures are not new: the
  // track repeats the last complete one instead.
  if (frame.status != FrameStatus::complete) return;
  if (!frame.luma || !frame.chroma || frame.width <= 0 || frame.height <= 0) return;
  if (FrameTrack* track = outputs.track.get()) {
    const PicturePlane luma{frame.luma, frame.lumaStride, frame.height};
    const PicturePlane chroma{frame.chroma, frame.chromaStride, (frame.height + 1) / 2};
    track->offer(PictureView(frame.width, frame.height, {luma, chroma}));
  }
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

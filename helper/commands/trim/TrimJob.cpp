#include "commands/trim/TrimJob.hpp"

#include <algorithm>

namespace vorn {

namespace {

bool copyInto(const DecodedPicture& picture, PictureBuffer& buffer) {
  const PicturePlane luma = buffer.plane(0), chroma = buffer.plane(1);
  uint8_t* lumaBase = buffer.mutableBase(0);
  uint8_t* chromaBase = buffer.mutableBase(1);
  if (!lumaBase || !chromaBase) return false;
  return picture.copyToNV12(lumaBase, luma.bytesPerRow, chromaBase, chroma.bytesPerRow, buffer.width(),
                            buffer.height());
}

}  // namespace

TrimJob::TrimJob(MediaTime start, int64_t frames, int32_t fps) : start_(start), frames_(frames), fps_(fps) {}

TrimJob::~TrimJob() = default;

void TrimJob::pumpVideo(VideoTrackOutput& output, VideoWriterInput& input, std::function<void()> done) {
  videoQueue_ = std::make_unique<SerialQueue>("vorn.trim.video");
  videoQueue_->async([this, &output, &input, done = std::move(done)] {
    runVideoPump(output, input);
    done();
  });
}

void TrimJob::pumpAudio(AudioTrackOutput& output, AudioWriterInput& input, SerialQueue& queue,
                        std::function<void()> done) {
  queue.async([this, &output, &input, done = std::move(done)] {
    runAudioPump(output, input);
    done();
  });
}

void TrimJob::pumpVideoCopy(VideoTrackOutput* head, int64_t headFrames, CodedVideoSource& coded,
                            VideoWriterInput& input, std::function<void()> done) {
  videoQueue_ = std::make_unique<SerialQueue>("vorn.trim.video");
  videoQueue_->async([this, head, headFrames, &coded, &input, done = std::move(done)] {
    runVideoCopyPump(head, headFrames, coded, input);
    done();
  });
}

void TrimJob::runVideoPump(VideoTrackOutput& output, VideoWriterInput& input) {
  appendPictures(output, input, frames_);
  std::lock_guard<std::mutex> lock(writerLock_);
  input.markAsFinished();
}

void TrimJob::runVideoCopyPump(VideoTrackOutput* head, int64_t headFrames, CodedVideoSource& coded,
                               VideoWriterInput& input) {
  int64_t k = head ? appendPictures(*head, input, std::min(headFrames, frames_)) : 0;
  if (k == std::min(headFrames, frames_)) {
    for (; k < frames_; ++k) {
      std::optional<CodedPicture> picture = coded.next();
      if (!picture) break;
      std::lock_guard<std::mutex> lock(writerLock_);
      if (!input.isReadyForMoreMediaData() || !input.appendCoded(*picture, MediaTime{k, fps_})) break;
    }
  }
  std::lock_guard<std::mutex> lock(writerLock_);
  input.markAsFinished();
}

int64_t TrimJob::appendPictures(VideoTrackOutput& output, VideoWriterInput& input, int64_t count) {
  int64_t written = 0;
  std::optional<VideoSample> pending = output.copyNextSample();
  std::shared_ptr<const DecodedPicture> held;
  // The held picture in the writer's own layout, converted once however many
  // frames show it.
  PictureRef heldBuffer;
  for (int64_t k = 0; k < count; ++k) {
    {
      // The FFmpeg writer takes data whenever it is writing: an input that is
      // not ready has stopped for good, so the pump ends rather than waits.
      std::lock_guard<std::mutex> lock(writerLock_);
      if (!input.isReadyForMoreMediaData()) break;
    }
    const MediaTime due = start_ + MediaTime{k, fps_};
    while (pending && !(pending->presentationTime > due)) {
      if (pending->picture) {
        held = pending->picture;
        heldBuffer.reset();
      }
      pending = output.copyNextSample();
    }
    if (!held) {
      // Frames before the first source picture show that picture.
      if (!pending || !pending->picture) break;
      held = pending->picture;
    }
    if (!heldBuffer) {
      heldBuffer = input.makePicture();
      if (!heldBuffer || !copyInto(*held, *heldBuffer)) break;
    }
    std::lock_guard<std::mutex> lock(writerLock_);
    if (!input.append(*heldBuffer, MediaTime{k, fps_})) break;
    written = k + 1;
  }
  return written;
}

void TrimJob::runAudioPump(AudioTrackOutput& output, AudioWriterInput& input) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(writerLock_);
      if (!input.isReadyForMoreMediaData()) break;
    }
    std::optional<AudioBuffer> sample = output.copyNextSample();
    if (!sample) break;
    // A buffer that begins before the cut is left out whole, so the output's
    // audio may begin a little after its start.
    if (!sample->presentationTime.isValid() || sample->presentationTime < start_) continue;
    const AudioBuffer moved = sample->withPresentationTime(sample->presentationTime - start_);
    std::lock_guard<std::mutex> lock(writerLock_);
    if (!input.append(moved)) break;
  }
  std::lock_guard<std::mutex> lock(writerLock_);
  input.markAsFinished();
}

}  // namespace vorn

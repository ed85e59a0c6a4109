#pragma once
// The pumps of one trim: each moves one track from the reader to the writer
// on its own serial queue, all at the same time. The video pump re-times
// whatever frame rate the source had to a constant rate: every output frame
// shows the newest source picture whose time is not after the frame's.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "MediaTime.hpp"
#include "MovieReader.hpp"
#include "MovieWriter.hpp"
#include "runtime/SerialQueue.hpp"

namespace vorn {

class TrimJob {
 public:
  /// `start`: where the cut begins in the source; `frames` at `fps` are what
  /// the output's video track is to hold.
  TrimJob(MediaTime start, int64_t frames, int32_t fps);
  ~TrimJob();  // waits for the video queue's thread

  /// Starts the video pump on its own queue "vorn.trim.video" and returns at
  /// once; `done` is called exactly once, on that queue, after the input is
  /// marked finished.
  void pumpVideo(VideoTrackOutput& output, VideoWriterInput& input, std::function<void()> done);
  /// The video pump of a cut that copies coded pictures, started as
  /// pumpVideo: the first `headFrames` frames are the pictures of `head`
  /// encoded again (as pumpVideo writes them; `head` may be null when there
  /// are none), every later frame the next coded picture of `coded`.
  void pumpVideoCopy(VideoTrackOutput* head, int64_t headFrames, CodedVideoSource& coded, VideoWriterInput& input,
                     std::function<void()> done);
  /// Starts an audio pump on `queue` and returns at once; `done` as above.
  void pumpAudio(AudioTrackOutput& output, AudioWriterInput& input, SerialQueue& queue, std::function<void()> done);

  /// The pumps' work, run on the calling thread until the track is done.
  void runVideoPump(VideoTrackOutput& output, VideoWriterInput& input);
  void runAudioPump(AudioTrackOutput& output, AudioWriterInput& input);
  void runVideoCopyPump(VideoTrackOutput* head, int64_t headFrames, CodedVideoSource& coded, VideoWriterInput& input);

  /// Held around every call on the writer and its inputs: the writer takes
  /// one caller at a time, and the pumps run on different threads.
  std::mutex& writerLock() { return writerLock_; }

 private:
  /// Frames 0 to `count` − 1 from `output`, re-timed; gives how many were written.
  int64_t appendPictures(VideoTrackOutput& output, VideoWriterInput& input, int64_t count);

  const MediaTime start_;
  const int64_t frames_;
  const int32_t fps_;
  std::mutex writerLock_;
  std::unique_ptr<SerialQueue> videoQueue_;
};

}  // namespace vorn

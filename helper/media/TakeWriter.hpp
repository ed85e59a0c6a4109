#pragma once
// One movie file of a take: at most one H.264 video track fed by a FrameTrack
// and any number of named AAC audio tracks, with audio re-timed onto the take
// clock so that pauses are cut out. Every touch of the platform writer runs on
// the writer's own serial queue; `pump` and `appendAudio` only hop onto it, so
// capture threads and the frame clock never wait for the encoder.
//
// While the take runs the file is written in fragments of half a second, so
// that a take whose process is killed, or whose disk fills, keeps what was
// recorded up to about a second before; `finish` makes an ordinary file of it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioBuffer.hpp"
#include "MovieWriter.hpp"
#include "media/FrameTrack.hpp"
#include "runtime/SerialQueue.hpp"
#include "vorn/core/TakeClock.hpp"

namespace vorn {

struct TakeVideo {
  int64_t w = 0;
  int64_t h = 0;
  int64_t bitrate = 0;  ///< average, bits per second
};

struct TakeAudioTrack {
  std::string name;  ///< "mic", "system", …: the track's handler name
  int64_t channels = 1;
};

class TakeWriter {
 public:
  using MovieWriterFactory = std::function<std::unique_ptr<MovieWriter>(const std::string& path)>;

  /// Replaces whatever is at `path` and prepares the tracks; does not start
  /// writing. Throws HelperError when a track is refused, and the platform's
  /// error when the file cannot be made.
  TakeWriter(std::string path, std::optional<TakeVideo> video, int64_t fps, const std::vector<TakeAudioTrack>& audio,
             const MovieWriterFactory& makeWriter = makeMovieWriter,
             std::chrono::nanoseconds finishLimit = FrameTrack::defaultFinishLimit);
  ~TakeWriter();
  TakeWriter(const TakeWriter&) = delete;
  TakeWriter& operator=(const TakeWriter&) = delete;

  /// How long a fragment of the file lasts at most while the take runs.
  static constexpr MediaTime fragmentInterval{1, 2};

  /// `handler` is called once, on the writer's queue, when the file stops
  /// being written on its own while the take runs (a write failed: the disk
  /// is full); `finish` then reports the failure. Set before `start`.
  void setOnFailed(std::function<void()> handler) { onFailed_ = std::move(handler); }
  /// Starts writing with the session at time zero. Throws HelperError.
  void start();
  /// Re-times one audio buffer onto the take clock on the caller's thread and
  /// puts it in the track's waiting line, which the writer's queue empties
  /// at every `pump`, `hasSamples` and `finish` (the frame clock pumps every
  /// half frame). Returns at once without allocating; a buffer that cannot
  /// be used (before the take, inside a pause, no time) is dropped, and one
  /// that finds the line full (the writer fell behind) is counted.
  void appendAudio(const std::string& name, const AudioBuffer& sample, const TakeClock& clock);
  /// Per audio track, the buffers that found its waiting line full.
  std::map<std::string, int64_t> droppedAudio() const;
  /// Queues writing the video track until it holds `due` frames, each with
  /// the picture that was on screen at its time. Returns at once. `atNs`:
  /// the frame clock's host time (pictures read before it may still belong
  /// to the frames asked for now).
  void pump(int64_t due, uint64_t atNs = 0);
  /// Ends the file with `frames` video frames and a session that ends at
  /// frames / fps seconds; blocks until the file is written. Throws HelperError.
  void finish(int64_t frames, int64_t fps);
  /// Stops writing and deletes the file and its leftovers. Never fails.
  void cancel();
  /// True once an audio buffer was appended. Waits on the writer's queue.
  bool hasSamples();

  /// The video track that capture threads offer pictures to; null for an
  /// audio-only file.
  FrameTrack* video() const { return video_.get(); }
  const std::string& path() const { return path_; }

 private:
  /// Buffers of one track on their way from its capture thread to the
  /// writer's queue: a ring made once, so the capture side never allocates
  /// and never waits on the encoder (only on this short lock).
  class AudioLine {
   public:
    static constexpr size_t kCapacity = 512;  // about ten seconds of 20 ms buffers
    AudioLine() : ring_(kCapacity) {}
    bool push(AudioBuffer buffer);
    bool pop(AudioBuffer& buffer);
    int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

   private:
    mutable std::mutex lock_;
    std::vector<AudioBuffer> ring_;
    size_t head_ = 0;
    size_t size_ = 0;
    std::atomic<int64_t> dropped_{0};
  };

  void appendOnQueue(const std::string& name, const AudioBuffer& buffer);
  /// Appends what waits in every track's line. On the queue.
  void drainAudio();
  /// Fills each audio track with silence up to `end`, so that a track whose
  /// capture stopped early or never delivered lasts as long as the file. On
  /// the queue, while finishing; not counted as samples.
  void padAudioTo(MediaTime end);
  /// Tells of a writer that failed since the last look, once. On the queue.
  void noticeFailure();

  const std::string path_;
  const std::string fileName_;
  std::unique_ptr<MovieWriter> writer_;
  std::unique_ptr<FrameTrack> video_;
  std::map<std::string, AudioWriterInput*, std::less<>> audioInputs_;
  std::map<std::string, MediaTime, std::less<>> audioEnds_;
  // Made with the tracks, never changed after: read from any thread.
  std::map<std::string, std::unique_ptr<AudioLine>, std::less<>> audioLines_;
  std::map<std::string, int64_t, std::less<>> audioChannels_;
  bool finished_ = false;
  int64_t audioSamples_ = 0;
  std::function<void()> onFailed_;
  bool failureTold_ = false;
  // Declared last so that it stops, dropping what is still queued, before
  // anything its jobs touch goes away.
  SerialQueue queue_;
};

}  // namespace vorn

#pragma once
// The files of one take in its directory: "screen.mp4" (a TakeWriter) and
// "events.jsonl" (the EventLog). The take makes them, starts them, finishes
// them with one frame count, or takes them away again: all of them when the
// take is cancelled, and only what it made itself when its start fails, so
// that an earlier take's files and directories stay.
//
// The recorder decides when and why; the take only carries it out. Its
// methods are called one after another (the start on the command's thread,
// the end on the thread that finishes the take); only `pump` and
// `screenTrack` come from the frame clock meanwhile.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "events/EventLog.hpp"
#include "media/FrameTrack.hpp"
#include "media/TakeWriter.hpp"
#include "vorn/core/Json.hpp"
#include "vorn/core/TakeClock.hpp"

namespace vorn {

class Take {
 public:
  static constexpr const char* kScreenFile = "screen.mp4";
  static constexpr const char* kEventsFile = "events.jsonl";
  static constexpr const char* kCameraFile = "camera.mp4";

  /// Makes the take directory and its missing parents (one that is there is
  /// fine), remembering which it made. Throws the system's error.
  Take(std::filesystem::path directory, int64_t fps);
  ~Take();
  Take(const Take&) = delete;
  Take& operator=(const Take&) = delete;

  /// Makes "screen.mp4" for pictures of `video`, not written yet. Throws
  /// HelperError when the track is refused, the platform's error when the
  /// file cannot be made.
  void makeScreenFile(const TakeVideo& video, const TakeWriter::MovieWriterFactory& makeWriter);
  /// Makes "camera.mp4": the camera's pictures in `video` (none: audio
  /// only) and the audio `tracks`. Throws as `makeScreenFile`.
  void makeCameraFile(const std::optional<TakeVideo>& video, const std::vector<TakeAudioTrack>& tracks,
                      const TakeWriter::MovieWriterFactory& makeWriter);
  /// The writer of "camera.mp4" (null when the take has none), which audio
  /// inputs feed; and its video track (null without one), sharing its life.
  const std::shared_ptr<TakeWriter>& cameraWriter() const { return camera_; }
  const std::shared_ptr<FrameTrack>& cameraTrack() const { return cameraTrack_; }
  /// Makes "events.jsonl", empty (an earlier take's is replaced), stamped
  /// with `clock`. Throws HelperError.
  void makeEventsFile(std::shared_ptr<const TakeClock> clock, std::set<int32_t> excludePids);

  /// Starts writing the movie files. `onFailed` is called once, on a
  /// writer's queue, when a file stops being written on its own (a write
  /// failed: the disk is full); `finish` then throws that failure.
  void start(std::function<void()> onFailed);
  /// Asks every video track for `due` frames. Returns at once.
  void pump(int64_t due, uint64_t atNs = 0);
  /// The video track of "screen.mp4", sharing the life of its writer: the
  /// screen stream's capture thread may offer a picture after the end.
  const std::shared_ptr<FrameTrack>& screenTrack() const { return screenTrack_; }

  /// The log of "events.jsonl" once made, for the inputs that feed it.
  EventLog* events() const { return events_.get(); }
  /// Closes "events.jsonl" after what is queued for it. Call once its inputs
  /// have stopped.
  void closeEvents();
  /// Ends every movie file with `frames` frames, blocking until they are
  /// written, and gives the files kept, by kind, for the summary line.
  /// "camera.mp4" without video that got no audio is dropped, and audio
  /// that its writer could not keep up with is counted; both are told
  /// through `warn`. Throws HelperError with the first failure.
  Json finish(int64_t frames, const std::function<void(const std::string&)>& warn);
  /// Deletes the files of a cancelled take. Never fails.
  void cancel();
  /// Takes away what a take that failed to start made: its movie files, its
  /// "events.jsonl" (an earlier take's that it never replaced stays), and the
  /// directories it created, as long as they are empty. Never fails.
  void cancelStart();

 private:
  void removeEventsFile() const;

  const std::filesystem::path directory_;
  const int64_t fps_;
  std::vector<std::filesystem::path> createdDirectories_;  // outermost first
  std::shared_ptr<TakeWriter> screen_;
  std::shared_ptr<FrameTrack> screenTrack_;  // shares screen_'s life
  std::shared_ptr<TakeWriter> camera_;
  std::shared_ptr<FrameTrack> cameraTrack_;  // shares camera_'s life
  std::unique_ptr<EventLog> events_;
};

}  // namespace vorn

#include "media/Take.hpp"

#include <system_error>

namespace vorn {

namespace fs = std::filesystem;

Take::Take(fs::path directory, int64_t fps) : directory_(std::move(directory)), fps_(fps) {
  // Remember which directories the take makes, so that a take that fails to
  // start can take them away again (when nothing else has been put there).
  std::vector<fs::path> missing;
  for (fs::path p = directory_; !p.empty(); p = p.parent_path()) {
    std::error_code ignored;
    if (fs::exists(p, ignored)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(directory_);  // throws with the system's description
  createdDirectories_.assign(missing.rbegin(), missing.rend());
}

Take::~Take() = default;

void Take::makeScreenFile(const TakeVideo& video, const TakeWriter::MovieWriterFactory& makeWriter) {
  screen_ = std::make_shared<TakeWriter>((directory_ / kScreenFile).string(), video, fps_,
                                         std::vector<TakeAudioTrack>{}, makeWriter);
  screenTrack_ = std::shared_ptr<FrameTrack>(screen_, screen_->video());
}

void Take::makeCameraFile(const std::optional<TakeVideo>& video, const std::vector<TakeAudioTrack>& tracks,
                          const TakeWriter::MovieWriterFactory& makeWriter) {
  camera_ = std::make_shared<TakeWriter>((directory_ / kCameraFile).string(), video, fps_, tracks, makeWriter);
  if (camera_->video()) cameraTrack_ = std::shared_ptr<FrameTrack>(camera_, camera_->video());
}

void Take::makeEventsFile(std::shared_ptr<const TakeClock> clock, std::set<int32_t> excludePids) {
  events_ = std::make_unique<EventLog>((directory_ / kEventsFile).string(), std::move(clock), std::move(excludePids));
}

void Take::start(std::function<void()> onFailed) {
  if (camera_) camera_->setOnFailed(onFailed);
  screen_->setOnFailed(std::move(onFailed));
  screen_->start();
  if (camera_) camera_->start();
  // Black until the camera's first picture, so that the camera track keeps
  // step with the screen's from the first frame.
  if (cameraTrack_) cameraTrack_->startBlack();
}

void Take::pump(int64_t due, uint64_t atNs) {
  screen_->pump(due, atNs);
  if (camera_) camera_->pump(due);
}

void Take::closeEvents() {
  if (events_) events_->close();
}

Json Take::finish(int64_t frames, const std::function<void(const std::string&)>& warn) {
  screen_->finish(frames, fps_);
  Json files{{"screen", kScreenFile}, {"events", kEventsFile}};
  if (!camera_) return files;
  for (const auto& [track, dropped] : camera_->droppedAudio()) {
    if (dropped > 0)
      warn(std::string(kCameraFile) + ": its writer fell behind and lost " + std::to_string(dropped) +
           " audio buffers of the " + track + " track.");
  }
  if (!camera_->video() && !camera_->hasSamples()) {
    warn("camera.mp4 got no audio from the microphone or system audio; the take is kept without it.");
    camera_->cancel();
    return files;
  }
  camera_->finish(frames, fps_);
  files["camera"] = kCameraFile;
  return files;
}

void Take::cancel() {
  screen_->cancel();
  if (camera_) camera_->cancel();
  removeEventsFile();
}

void Take::cancelStart() {
  if (screen_) screen_->cancel();
  if (camera_) camera_->cancel();
  // Only what this take made is taken away: an earlier take's events.jsonl
  // in the same directory stays.
  if (events_) {
    events_.reset();
    removeEventsFile();
  }
  for (auto it = createdDirectories_.rbegin(); it != createdDirectories_.rend(); ++it) {
    std::error_code ignored;
    if (!fs::is_empty(*it, ignored) || ignored) break;
    fs::remove(*it, ignored);
  }
}

void Take::removeEventsFile() const {
  std::error_code ignored;
  fs::remove(directory_ / kEventsFile, ignored);
}

}  // namespace vorn

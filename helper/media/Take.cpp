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

void Take::makeEventsFile(std::shared_ptr<const TakeClock> clock, std::set<int32_t> excludePids) {
  events_ = std::make_unique<EventLog>((directory_ / kEventsFile).string(), std::move(clock), std::move(excludePids));
}

void Take::start(std::function<void()> onFailed) {
  screen_->setOnFailed(std::move(onFailed));
  screen_->start();
}

void Take::pump(int64_t due) { screen_->pump(due); }

void Take::closeEvents() {
  if (events_) events_->close();
}

Json Take::finish(int64_t frames) {
  screen_->finish(frames, fps_);
  // The camera file finishes here, with the same number of frames.
  return Json{{"screen", kScreenFile}, {"events", kEventsFile}};
}

void Take::cancel() {
  screen_->cancel();
  removeEventsFile();
}

void Take::cancelStart() {
  if (screen_) screen_->cancel();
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

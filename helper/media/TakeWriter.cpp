#include "media/TakeWriter.hpp"

#include <filesystem>
#include <system_error>

#include "vorn/core/Errors.hpp"
#include "vorn/core/VideoSettings.hpp"

namespace vorn {

namespace {

namespace fs = std::filesystem;

std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

// Audio that reaches back further than this into what its track already holds
// is a repeat of it (an overlapping capture buffer) and is dropped whole.
constexpr MediaTime kOverlapAllowance{1, 1000};

std::unique_ptr<MovieWriter> replaceAndCreate(const std::string& path, const TakeWriter::MovieWriterFactory& make) {
  std::error_code ignored;
  fs::remove(path, ignored);
  return make(path);
}

}  // namespace

TakeWriter::TakeWriter(std::string path, std::optional<TakeVideo> video, int64_t fps,
                       const std::vector<TakeAudioTrack>& audio, const MovieWriterFactory& makeWriter,
                       std::chrono::nanoseconds finishLimit)
    : path_(std::move(path)),
      fileName_(lastComponent(path_)),
      writer_(replaceAndCreate(path_, makeWriter)),
      queue_("vorn.writer." + fileName_) {
  writer_->setMovieFragmentInterval(fragmentInterval);
  if (video) {
    VideoWriterInput* input = writer_->addVideoInput(h264Settings(video->w, video->h, fps, video->bitrate), true);
    if (!input) {
      throw HelperError("Could not add a " + std::to_string(video->w) + "x" + std::to_string(video->h) +
                        " H.264 track.");
    }
    video_ = std::make_unique<FrameTrack>(*input, video->w, video->h, fps, finishLimit);
  }
  for (const auto& track : audio) {
    AudioWriterInput* input = writer_->addAudioInput(track.name, aacSettings(track.channels));
    if (!input) throw HelperError("Could not add the " + track.name + " audio track.");
    audioInputs_[track.name] = input;
  }
}

TakeWriter::~TakeWriter() = default;

void TakeWriter::start() {
  bool started = false;
  queue_.sync([&] { started = writer_->startWriting(); });
  if (!started) {
    throw HelperError("Could not start writing " + fileName_ + ": " + writer_->error().value_or("unknown error"));
  }
}

void TakeWriter::appendAudio(const std::string& name, const AudioBuffer& sample, const TakeClock& clock) {
  const uint64_t hostNs = sample.presentationTime.isValid()
                              ? static_cast<uint64_t>(std::max<int64_t>(sample.presentationTime.ns(), 0))
                              : 0;
  const std::optional<uint64_t> takeNs = clock.takeNs(hostNs);
  if (!takeNs) return;
  AudioBuffer retimed = sample.withPresentationTime(MediaTime::fromNs(static_cast<int64_t>(*takeNs)));
  queue_.async([this, name, retimed = std::move(retimed)] {
    appendOnQueue(name, retimed);
    noticeFailure();
  });
}

void TakeWriter::appendOnQueue(const std::string& name, const AudioBuffer& buffer) {
  if (finished_ || writer_->status() != MovieWriterStatus::writing) return;
  auto input = audioInputs_.find(name);
  if (input == audioInputs_.end()) return;
  auto end = audioEnds_.find(name);
  if (end != audioEnds_.end() && buffer.presentationTime < end->second - kOverlapAllowance) return;
  if (!input->second->isReadyForMoreMediaData() || !input->second->append(buffer)) return;
  ++audioSamples_;
  audioEnds_[name] = buffer.presentationTime + buffer.duration();
}

void TakeWriter::pump(int64_t due) {
  queue_.async([this, due] {
    if (!finished_ && writer_->status() == MovieWriterStatus::writing && video_) video_->appendDue(due);
    noticeFailure();
  });
}

void TakeWriter::noticeFailure() {
  if (failureTold_ || finished_ || writer_->status() != MovieWriterStatus::failed) return;
  failureTold_ = true;
  if (onFailed_) onFailed_();
}

void TakeWriter::finish(int64_t frames, int64_t fps) {
  bool writing = false;
  std::optional<std::string> error;
  queue_.sync([&] {
    if (writer_->status() != MovieWriterStatus::writing) {
      error = writer_->error();
      return;
    }
    writing = true;
    finished_ = true;
    if (video_) video_->finish(frames);
    for (auto& [name, input] : audioInputs_) input->markAsFinished();
    writer_->endSession(MediaTime{frames, static_cast<int32_t>(fps)});
  });
  if (!writing) throw HelperError(fileName_ + " failed: " + error.value_or("the writer stopped"));
  bool completed = false;
  queue_.sync([&] {
    writer_->finishWriting();
    completed = writer_->status() == MovieWriterStatus::completed;
    error = writer_->error();
  });
  removeMovieLeftovers(path_);
  if (!completed) throw HelperError(fileName_ + " did not finish: " + error.value_or("unknown error"));
}

void TakeWriter::cancel() {
  queue_.sync([&] {
    finished_ = true;
    if (writer_->status() == MovieWriterStatus::writing || writer_->status() == MovieWriterStatus::unknown) {
      writer_->cancelWriting();
    }
  });
  std::error_code ignored;
  fs::remove(path_, ignored);
  removeMovieLeftovers(path_);
}

bool TakeWriter::hasSamples() {
  bool any = false;
  queue_.sync([&] { any = audioSamples_ > 0; });
  return any;
}

}  // namespace vorn

/*
 * Writes one movie file of a take, with every touch of the writer on its serial queue. The
 * constructor replaces the file and adds an optional H.264 track and one AAC track per name.
 * Capture threads push re-timed audio into per-track rings, and each `pump` empties them and
 * appends the due video frames on the queue. `finish` drains once more, pads audio with silence to
 * the frame count, ends the session and closes the file, while `cancel` stops and deletes it.
 */
#include "media/TakeWriter.hpp"

#include <filesystem>
#include <system_error>

#include "vorn/core/Errors.hpp"
#include "vorn/core/VideoSettings.hpp"

namespace vorn {

namespace {

namespace fs = std::filesystem;

// For example "/takes/a/screen.mp4" gives "screen.mp4", which names the queue and starts the error
// messages.
std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

// Audio that reaches back further than this into what its track already holds
// is a repeat of it (an overlapping capture buffer) and is dropped whole.
constexpr MediaTime kOverlapAllowance{1, 1000};

// The old file is removed first, and a failed removal is ignored (nothing there is fine), so the
// factory always starts a fresh file.
std::unique_ptr<MovieWriter> replaceAndCreate(const std::string& path, const TakeWriter::MovieWriterFactory& make) {
  std::error_code ignored;
  fs::remove(path, ignored);
  return make(path);
}

}  // namespace

// `fileName_` is built from `path_` after the move, which works because `path_` is declared before
// it.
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
    // A null input means the writer refused the settings, so the take fails before anything is
    // written.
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
    audioLines_[track.name] = std::make_unique<AudioLine>();
    audioChannels_[track.name] = track.channels;
  }
}

TakeWriter::~TakeWriter() = default;

void TakeWriter::start() {
  bool started = false;
  // `startWriting` runs on the queue like every other writer call; `sync` waits, so `started` is
  // set before it is read.
  queue_.sync([&] { started = writer_->startWriting(); });
  if (!started) {
    throw HelperError("Could not start writing " + fileName_ + ": " + writer_->error().value_or("unknown error"));
  }
}

void TakeWriter::appendAudio(const std::string& name, const AudioBuffer& sample, const TakeClock& clock) {
  // An invalid or negative time becomes host time 0, and `takeNs` gives nothing for times before
  // the take or inside a pause, so such buffers are dropped.
  const uint64_t hostNs = sample.presentationTime.isValid()
                              ? static_cast<uint64_t>(std::max<int64_t>(sample.presentationTime.ns(), 0))
                              : 0;
  const std::optional<uint64_t> takeNs = clock.takeNs(hostNs);
  if (!takeNs) return;
  auto line = audioLines_.find(name);
  if (line == audioLines_.end()) return;
  line->second->push(sample.withPresentationTime(MediaTime::fromNs(static_cast<int64_t>(*takeNs))));
}

bool TakeWriter::AudioLine::push(AudioBuffer buffer) {
  std::lock_guard<std::mutex> guard(lock_);
  // A full ring drops the new buffer and counts it, and never overwrites the oldest.
  if (size_ == ring_.size()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // The slot after the last held one wraps around: head 510 with 5 held in 512 slots writes slot
  // 3.
  ring_[(head_ + size_) % ring_.size()] = std::move(buffer);
  ++size_;
  return true;
}

bool TakeWriter::AudioLine::pop(AudioBuffer& buffer) {
  std::lock_guard<std::mutex> guard(lock_);
  if (size_ == 0) return false;
  // Moved out, so the samples go back to their capture's pool once written.
  buffer = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --size_;
  return true;
}

void TakeWriter::drainAudio() {
  AudioBuffer buffer;
  for (auto& [name, line] : audioLines_) {
    while (line->pop(buffer)) appendOnQueue(name, buffer);
  }
  // Clearing the buffer stops it from holding the last popped samples after draining.
  buffer = AudioBuffer{};
}

void TakeWriter::padAudioTo(MediaTime end) {
  constexpr int32_t kRate = 48'000;
  // With 90 frames at 30 fps the end is 3 s, which is 144000 samples, so the silent sample sits at
  // 143999/48000.
  const int64_t endSample = end.convertScale(kRate).value;
  if (endSample < 1) return;
  // One silent sample just before the end: the track fills the gap before it
  // with silence itself.
  const MediaTime last{endSample - 1, kRate};
  for (auto& [name, input] : audioInputs_) {
    auto held = audioEnds_.find(name);
    // A track whose appended audio already ends past that sample needs no padding.
    if (held != audioEnds_.end() && held->second > last) continue;
    const int64_t channels = audioChannels_[name];
    AudioBuffer silence;
    silence.presentationTime = last;
    silence.sampleRate = kRate;
    silence.channels = static_cast<int>(channels);
    silence.format = SampleFormat::float32;
    silence.sampleCount = 1;
    // The bytes are zero-initialised, which is silence in float32: one sample of `channels`
    // floats.
    silence.data = std::shared_ptr<const uint8_t[]>(new uint8_t[static_cast<size_t>(channels) * sizeof(float)]());
    if (input->isReadyForMoreMediaData()) input->append(silence);
  }
}

std::map<std::string, int64_t> TakeWriter::droppedAudio() const {
  std::map<std::string, int64_t> dropped;
  for (const auto& [name, line] : audioLines_) dropped[name] = line->dropped();
  return dropped;
}

void TakeWriter::appendOnQueue(const std::string& name, const AudioBuffer& buffer) {
  if (finished_ || writer_->status() != MovieWriterStatus::writing) return;
  auto input = audioInputs_.find(name);
  if (input == audioInputs_.end()) return;
  auto end = audioEnds_.find(name);
  // `audioEnds_` holds where each track's audio ends so far. With an end at 1.000 s, a buffer
  // starting at 0.9995 s is kept and one at 0.998 s is dropped.
  if (end != audioEnds_.end() && buffer.presentationTime < end->second - kOverlapAllowance) return;
  if (!input->second->isReadyForMoreMediaData() || !input->second->append(buffer)) return;
  ++audioSamples_;
  audioEnds_[name] = buffer.presentationTime + buffer.duration();
}

void TakeWriter::pump(int64_t due, uint64_t atNs) {
  // On the frame clock's thread, not the writer's: pictures that come from
  // now on are those of the frames after these, however late the writer is.
  if (video_) video_->openFrame(due, atNs);
  // Audio is drained before video is appended, and video only while the writer is still writing.
  // Each pump then checks for a failure.
  queue_.async([this, due] {
    drainAudio();
    if (!finished_ && writer_->status() == MovieWriterStatus::writing && video_) video_->appendDue(due);
    noticeFailure();
  });
}

void TakeWriter::noticeFailure() {
  // The handler is told only once, and never after `finish` or `cancel` have set `finished_`.
  if (failureTold_ || finished_ || writer_->status() != MovieWriterStatus::failed) return;
  failureTold_ = true;
  if (onFailed_) onFailed_();
}

void TakeWriter::finish(int64_t frames, int64_t fps) {
  bool writing = false;
  std::optional<std::string> error;
  // `finished_` is set in the same job that drains for the last time, so later pumps and buffers
  // add nothing. Video, padding and the session end all use frames / fps.
  queue_.sync([&] {
    if (writer_->status() != MovieWriterStatus::writing) {
      error = writer_->error();
      return;
    }
    writing = true;
    drainAudio();
    finished_ = true;
    if (video_) video_->finish(frames);
    padAudioTo(MediaTime{frames, static_cast<int32_t>(fps)});
    for (auto& [name, input] : audioInputs_) input->markAsFinished();
    writer_->endSession(MediaTime{frames, static_cast<int32_t>(fps)});
  });
  if (!writing) throw HelperError(fileName_ + " failed: " + error.value_or("the writer stopped"));
  bool completed = false;
  // `finishWriting` gets a second job of its own. Leftovers are removed before any failure is
  // thrown.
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
    // Only a writer that is writing or not yet started is cancelled; a failed or completed one is
    // left as it is.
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
  queue_.sync([&] {
    // Buffers still waiting in the rings are appended first, so they count.
    drainAudio();
    any = audioSamples_ > 0;
  });
  return any;
}

}  // namespace vorn

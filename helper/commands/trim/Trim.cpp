// trim: a recording cut to a time range and encoded again: its first video
// track at a constant 30 frames per second with the take writer's H.264
// settings, every audio track as AAC at 48 kHz with its own channel count
// and name. The output's time line starts at 0 at the cut.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "MovieAsset.hpp"
#include "commands/Commands.hpp"
#include "commands/trim/TrimJob.hpp"
#include "frontend/Output.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/Rounding.hpp"
#include "vorn/core/Trim.hpp"
#include "vorn/core/VideoSettings.hpp"

namespace vorn {

namespace {

/// Cut times reach the reader in 1/30000 s, exact for every frame time of
/// 30 fps and fine enough for any other.
constexpr int32_t kCutTimescale = 30000;
constexpr int kSampleRate = 48000;

MediaTime cutTime(double seconds) {
  return MediaTime{static_cast<int64_t>(roundHalfAway(seconds * kCutTimescale)), kCutTimescale};
}

std::string describeOr(const std::optional<std::string>& error) { return error ? *error : "unknown error"; }

/// Waits until every pump that entered has left.
class PumpGroup {
 public:
  void enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  void leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--count_ == 0) empty_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    empty_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable empty_;
  int count_ = 0;
};

}  // namespace

void trim(const std::string& file, double startMs, double endMs, const std::string& outPath) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) throw HelperError("No file at " + file + ".");
  const auto asset = openMovieAsset(file);
  const double duration = asset->durationSeconds();
  const std::optional<TrimWindow> window = trimWindow(duration, startMs, endMs);
  if (!window) throw HelperError(trimTooShortMessage(duration));
  const MediaTime start = cutTime(window->start), end = cutTime(window->end);
  const int32_t fps = static_cast<int32_t>(trimFps);

  // Writing over the recording being cut would delete it before a single
  // frame was read.
  struct stat existing {};
  if (::stat(outPath.c_str(), &existing) == 0 && existing.st_dev == info.st_dev && existing.st_ino == info.st_ino)
    throw HelperError("Could not write " + outPath + ": it is the recording being trimmed.");
  // Only a file is replaced: a folder given as the output is not ours to
  // delete, and writing into its place fails below with the system's word.
  ::unlink(outPath.c_str());
  auto reader = makeMovieReader(file, start, end);
  auto writer = makeMovieWriter(outPath);  // always the local file, whatever the path looks like

  // From here on, every way out but success takes the partial file away.
  bool succeeded = false;
  struct Cleanup {
    MovieWriter& writer;
    const std::string& path;
    bool& succeeded;
    ~Cleanup() {
      if (succeeded) return;
      writer.cancelWriting();
      ::unlink(path.c_str());
      removeMovieLeftovers(path);
    }
  } cleanup{*writer, outPath, succeeded};

  TrimJob job(start, window->frames, fps);
  PumpGroup group;
  std::vector<std::function<void()>> pumps;
  std::vector<std::unique_ptr<SerialQueue>> audioQueues;

  // A recording in the shape this trim writes (a take's own screen.mp4)
  // keeps its coded pictures from the first key frame of the cut on; only
  // the frames before that key frame are decoded and encoded again, by an
  // encoder set up like the take writer's, whose parameter sets the copied
  // pictures refer to. Any other recording is decoded and encoded whole.
  VideoWriterInput* copyInput = nullptr;
  std::unique_ptr<MovieReader> headReader;
  VideoTrackOutput* headOutput = nullptr;
  std::unique_ptr<CodedVideoSource> coded;
  int64_t headFrames = 0;
  if (!asset->videoTracks().empty()) {
    const H264Settings shape = h264Settings(0, 0, fps, 0);
    if (const std::optional<H264CopyPlan> plan =
            planH264Copy(file, start, window->frames, fps, shape.maxKeyFrameInterval)) {
      const int64_t bitrate = trimBitrate(plan->width, plan->height, file);
      copyInput = writer->addVideoInputFollowing(h264Settings(plan->width, plan->height, fps, bitrate),
                                                 plan->configuration);
      if (copyInput) {
        headFrames = plan->headFrames;
        coded = openCodedVideo(file, plan->firstFrame + headFrames);
        if (headFrames > 0) {
          headReader = makeMovieReader(file, start, start + MediaTime{headFrames, fps});
          headOutput = headReader->addVideoOutput(0);
        }
      }
    }
  }

  // The reader first: the video track's size is that of its decoded
  // pictures, which some containers do not state (MPEG-4 Visual in MP4).
  VideoTrackOutput* videoOutput =
      asset->videoTracks().empty() || copyInput ? nullptr : reader->addVideoOutput(0);
  const auto& audioTracks = asset->audioTracks();
  std::vector<AudioTrackOutput*> audioOutputs;
  std::vector<int> audioChannels;
  for (size_t i = 0; i < audioTracks.size(); ++i) {
    audioChannels.push_back(audioTracks[i].channels > 0 ? audioTracks[i].channels : 2);
    audioOutputs.push_back(reader->addAudioOutput(i, audioChannels.back(), kSampleRate));
  }
  if (!videoOutput && !copyInput && audioOutputs.empty()) throw HelperError(file + " has no video or audio to trim.");
  if (!reader->startReading()) throw HelperError("Could not read " + file + ": " + describeOr(reader->error()));
  if (headReader && !headReader->startReading())
    throw HelperError("Could not read " + file + ": " + describeOr(headReader->error()));

  if (copyInput) {
    group.enter();
    pumps.emplace_back([&job, headOutput, headFrames, &coded, copyInput, &group] {
      job.pumpVideoCopy(headOutput, headFrames, *coded, *copyInput, [&group] { group.leave(); });
    });
  }

  if (videoOutput) {
    const std::shared_ptr<const DecodedPicture> first = videoOutput->peekPicture();
    if (!first && reader->status() == MovieReaderStatus::failed)
      throw HelperError("Could not decode " + file + ": " + describeOr(reader->error()));
    const MovieVideoTrack& track = asset->videoTracks().front();
    const int64_t width = first ? first->width() : track.width, height = first ? first->height() : track.height;
    const int64_t bitrate = trimBitrate(width, height, file);
    VideoWriterInput* input = writer->addVideoInput(h264Settings(width, height, fps, bitrate), false);
    if (!input)
      throw HelperError("Could not add a " + std::to_string(width) + "x" + std::to_string(height) + " H.264 track.");
    group.enter();
    pumps.emplace_back(
        [&job, videoOutput, input, &group] { job.pumpVideo(*videoOutput, *input, [&group] { group.leave(); }); });
  }

  for (size_t i = 0; i < audioOutputs.size(); ++i) {
    AudioTrackOutput* output = audioOutputs[i];
    AudioWriterInput* input = writer->addAudioInput(audioTracks[i].name, aacSettings(audioChannels[i]));
    if (!input) throw HelperError("Could not add the " + audioTracks[i].name + " audio track.");
    audioQueues.push_back(std::make_unique<SerialQueue>("vorn.trim.audio" + std::to_string(i)));
    SerialQueue* queue = audioQueues.back().get();
    group.enter();
    pumps.emplace_back(
        [&job, output, input, queue, &group] { job.pumpAudio(*output, *input, *queue, [&group] { group.leave(); }); });
  }

  if (!writer->startWriting()) throw HelperError("Could not write " + outPath + ": " + describeOr(writer->error()));

  for (auto& pump : pumps) pump();
  group.wait();

  if (reader->status() == MovieReaderStatus::failed)
    throw HelperError("Could not decode " + file + ": " + describeOr(reader->error()));
  if (headReader && headReader->status() == MovieReaderStatus::failed)
    throw HelperError("Could not decode " + file + ": " + describeOr(headReader->error()));
  if (coded && coded->error()) throw HelperError("Could not decode " + file + ": " + *coded->error());
  writer->endSession(MediaTime{window->frames, fps});
  writer->finishWriting();
  removeMovieLeftovers(outPath);
  if (writer->status() != MovieWriterStatus::completed)
    throw HelperError("Could not finish " + outPath + ": " + describeOr(writer->error()));
  succeeded = true;
  out(Json{{"durationMs", trimDurationMs(window->frames)}});
}

}  // namespace vorn

// The reading side of poster, trim and transcribe on arbitrary bytes as a
// movie file: opening it, its duration and tracks, the still at a moment,
// every track decoded within a range, and its first audio track extracted to
// 16 kHz mono and read back. Nothing may crash; failures must come back as
// errors.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "MovieAsset.hpp"
#include "MovieReader.hpp"
#include "ScreenCaptureService.hpp"
#include "SpeechAudio.hpp"
#include "vorn/core/Stills.hpp"
#include "vorn/core/Trim.hpp"

namespace {

// Decoded pictures are converted only up to this size, as trim's encoder
// would refuse larger ones anyway; it keeps one input from taking minutes.
constexpr int64_t kMaxConvertedPixels = 4096LL * 2304LL;

const std::string& scratchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vorn-movie-fuzz-" + std::to_string(::getpid()) + ".mp4";
  }();
  return path;
}

bool writeScratch(const uint8_t* data, size_t size) {
  const int fd = ::open(scratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == size;
}

// Holes in the audio are filled with silence up to this much in all, as
// transcribe fills them up to hours.
constexpr int64_t kMaxSilenceSeconds = 60;
// Decoded audio costs the input bytes: no codec makes a second of it out of
// one byte. Past this, the extraction wrote silence it should have refused.
constexpr size_t kMostSamplesPerInputByte = vorn::kSpeechSampleRate;

void extractSpeech(size_t inputBytes) {
  const std::string caf = scratchPath() + ".caf";
  try {
    auto source = vorn::openSpeechAudio(scratchPath());
    source->writeCaf(caf, kMaxSilenceSeconds);
    size_t samples = 0;
    vorn::readSpeechAudio(caf, 4096, [&](std::span<const float> piece) {
      if (piece.empty() || piece.size() > 4096) std::abort();
      samples += piece.size();
    });
    if (samples > static_cast<size_t>(kMaxSilenceSeconds) * vorn::kSpeechSampleRate +
                      inputBytes * kMostSamplesPerInputByte)
      std::abort();
  } catch (const std::exception&) {
  }
  ::unlink(caf.c_str());
}

void readTracks(const vorn::MovieAsset& asset, const vorn::TrimWindow& window) {
  using vorn::MediaTime;
  auto reader = vorn::makeMovieReader(scratchPath(), MediaTime{static_cast<int64_t>(window.start * 30000), 30000},
                                      MediaTime{static_cast<int64_t>(window.end * 30000), 30000});
  vorn::VideoTrackOutput* video = nullptr;
  int width = 0, height = 0;
  if (!asset.videoTracks().empty()) {
    video = reader->addVideoOutput(0);
    width = asset.videoTracks()[0].width;
    height = asset.videoTracks()[0].height;
  }
  std::vector<vorn::AudioTrackOutput*> audio;
  for (size_t i = 0; i < asset.audioTracks().size(); ++i) {
    const int channels = asset.audioTracks()[i].channels > 0 ? asset.audioTracks()[i].channels : 2;
    audio.push_back(reader->addAudioOutput(i, channels, 48000));
  }
  if (!reader->startReading()) return;
  const bool convert = width > 0 && height > 0 && int64_t{width} * height <= kMaxConvertedPixels;
  std::vector<uint8_t> luma, chroma;
  if (convert) {
    luma.resize(static_cast<size_t>(width) * height);
    chroma.resize(static_cast<size_t>(width) * ((height + 1) / 2) + 1);
  }
  if (video) {
    while (auto sample = video->copyNextSample()) {
      if (convert && sample->picture)
        sample->picture->copyToNV12(luma.data(), width, chroma.data(), width, width, height);
    }
  }
  for (auto* output : audio) {
    while (auto buffer = output->copyNextSample()) {
      // The buffer must hold what it says it holds.
      const auto* samples = reinterpret_cast<const volatile float*>(buffer->data.get());
      if (buffer->sampleCount > 0) (void)samples[buffer->sampleCount * buffer->channels - 1];
    }
  }
  (void)reader->status();
  (void)reader->error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!writeScratch(data, size)) return 0;
  extractSpeech(size);
  try {
    const auto asset = vorn::openMovieAsset(scratchPath());
    const double duration = asset->durationSeconds();
    try {
      // The poster's moment: the middle, as the host asks for most.
      const double t = vorn::posterTime(duration, duration * 500);
      const vorn::StillImage image = asset->imageAt(static_cast<int64_t>(t * 600), 600);
      if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) std::abort();
    } catch (const std::exception&) {
    }
    if (auto window = vorn::trimWindow(duration, 0, 1e12)) readTracks(*asset, *window);
  } catch (const std::exception&) {
  }
  return 0;
}

#include "MediaModule.hpp"

#include <string>

#include "LazyModule.hpp"
#include "MovieAsset.hpp"
#include "MovieReader.hpp"
#include "MovieWriter.hpp"
#include "SpeechAudio.hpp"
#include "video/EncoderTuning.hpp"

namespace vorn {
namespace {

#ifdef VORN_MEDIA_MODULE_BUILD_PATH
constexpr const char* kBuildPath = VORN_MEDIA_MODULE_BUILD_PATH;
#else
constexpr const char* kBuildPath = "";
#endif

LazyModule<MediaModuleFunctions>& lazyMediaModule() {
  static LazyModule<MediaModuleFunctions> media(
      {"media", kMediaModuleFileName, kMediaModuleEntryName, kBuildPath}, [](const MediaModuleFunctions& f) {
        return f.makeMovieWriter && f.openMovieAsset && f.makeMovieReader && f.decodePicture &&
               f.overrideX264Tuning && f.openSpeechAudio && f.readSpeechAudio && f.planH264Copy && f.openCodedVideo;
      });
  return media;
}

}  // namespace

const MediaModuleFunctions& mediaModule() { return lazyMediaModule().functions(); }

void loadMediaModuleOnlyBesideExecutable() { lazyMediaModule().loadOnlyBesideExecutable(); }

void overrideMovieEncoderTuning(std::optional<X264Tuning> tuning) { mediaModule().overrideX264Tuning(std::move(tuning)); }

std::unique_ptr<MovieWriter> makeMovieWriter(const std::string& path) { return mediaModule().makeMovieWriter(path); }

std::unique_ptr<MovieAsset> openMovieAsset(const std::string& path) { return mediaModule().openMovieAsset(path); }

std::unique_ptr<MovieReader> makeMovieReader(const std::string& path, MediaTime start, MediaTime end) {
  return mediaModule().makeMovieReader(path, start, end);
}

std::optional<H264CopyPlan> planH264Copy(const std::string& path, MediaTime start, int64_t frames, int fps,
                                         int64_t maxKeyInterval) {
  return mediaModule().planH264Copy(path, start, frames, fps, maxKeyInterval);
}

std::unique_ptr<CodedVideoSource> openCodedVideo(const std::string& path, int64_t fromFrame) {
  return mediaModule().openCodedVideo(path, fromFrame);
}

}  // namespace vorn

namespace vorn {

std::unique_ptr<SpeechAudioSource> openSpeechAudio(const std::string& path) {
  return mediaModule().openSpeechAudio(path);
}

void readSpeechAudio(const std::string& cafPath, size_t maxPiece,
                     const std::function<void(std::span<const float>)>& consume) {
  mediaModule().readSpeechAudio(cafPath, maxPiece, consume);
}

}  // namespace vorn

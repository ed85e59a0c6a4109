#include "MediaModule.hpp"

#include <atomic>
#include <string>

#include "LazyModule.hpp"
#include "MovieAsset.hpp"
#include "MovieReader.hpp"
#include "MovieWriter.hpp"
#include "SpeechAudio.hpp"
#include "video/EncoderTuning.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

std::atomic<bool> onlyBesideExecutable{false};

struct Loaded {
  const MediaModuleFunctions* functions = nullptr;
  std::string error;  ///< the HelperError text when loading failed
};

Loaded load() {
  LazyModuleFile module{"media", kMediaModuleFileName, kMediaModuleEntryName, ""};
#ifdef VORN_MEDIA_MODULE_BUILD_PATH
  module.buildPath = VORN_MEDIA_MODULE_BUILD_PATH;
#endif
  Loaded loaded;
  const void* table = loadLazyModule(
      module, onlyBesideExecutable.load(),
      [](const void* t) {
        const auto* f = static_cast<const MediaModuleFunctions*>(t);
        return f->size == sizeof(MediaModuleFunctions) && f->version == MediaModuleFunctions{}.version &&
               f->makeMovieWriter && f->openMovieAsset && f->makeMovieReader && f->decodePicture &&
               f->overrideX264Tuning && f->openSpeechAudio && f->readSpeechAudio;
      },
      loaded.error);
  loaded.functions = static_cast<const MediaModuleFunctions*>(table);
  return loaded;
}

}  // namespace

const MediaModuleFunctions& mediaModule() {
  static const Loaded loaded = load();  // once, thread-safe
  if (!loaded.functions) throw HelperError(loaded.error);
  return *loaded.functions;
}

void loadMediaModuleOnlyBesideExecutable() { onlyBesideExecutable.store(true); }

void overrideMovieEncoderTuning(std::optional<X264Tuning> tuning) { mediaModule().overrideX264Tuning(std::move(tuning)); }

std::unique_ptr<MovieWriter> makeMovieWriter(const std::string& path) { return mediaModule().makeMovieWriter(path); }

std::unique_ptr<MovieAsset> openMovieAsset(const std::string& path) { return mediaModule().openMovieAsset(path); }

std::unique_ptr<MovieReader> makeMovieReader(const std::string& path, MediaTime start, MediaTime end) {
  return mediaModule().makeMovieReader(path, start, end);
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

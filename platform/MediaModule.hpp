#pragma once
// The media module: FFmpeg's container and codec layer (libavformat,
// libavcodec and the ~130 libraries they pull in) lives in vorn-media.so,
// loaded on first use, so that commands that never read or write a movie do
// not pay the dynamic loader's ~40 ms for it at every start.
//
// The movie writer, movie asset, track readers and the still decoder reach
// the module through the factory functions of their own headers
// (MovieWriter.hpp, MovieAsset.hpp, MovieReader.hpp, ImageFiles.hpp,
// SpeechAudio.hpp). The
// module carries its own copy of the little it needs besides FFmpeg (the
// core's rules, the repeat writer, the encoder tuning) and resolves nothing
// against the executable, which exports nothing; state the two share (the
// encoder tuning a test sets) goes through the function table.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "MediaTime.hpp"

namespace vorn {

struct X264Tuning;
class MovieWriter;
class MovieAsset;
class MovieReader;
struct StillImage;
class SpeechAudioSource;
struct H264CopyPlan;
class CodedVideoSource;

/// What the module hands over: one function per factory. The layout is
/// checked through `size` and `version`, so a module from another build is
/// refused rather than called wrongly.
struct MediaModuleFunctions {
  uint32_t size = sizeof(MediaModuleFunctions);
  uint32_t version = 4;
  std::unique_ptr<MovieWriter> (*makeMovieWriter)(const std::string& path) = nullptr;
  std::unique_ptr<MovieAsset> (*openMovieAsset)(const std::string& path) = nullptr;
  std::unique_ptr<MovieReader> (*makeMovieReader)(const std::string& path, MediaTime start, MediaTime end) = nullptr;
  /// Any picture format FFmpeg's image demuxers read, reduced to at most
  /// `maxSide`; nothing when the file is no such picture. Never throws.
  std::optional<StillImage> (*decodePicture)(const std::string& path, int64_t maxSide) = nullptr;
  /// Sets (or clears) the x264 tuning the module's writers use instead of
  /// their own choice (tests and benchmarks).
  void (*overrideX264Tuning)(std::optional<X264Tuning> tuning) = nullptr;
  /// The audio of `transcribe` (SpeechAudio.hpp).
  std::unique_ptr<SpeechAudioSource> (*openSpeechAudio)(const std::string& path) = nullptr;
  void (*readSpeechAudio)(const std::string& cafPath, size_t maxPiece,
                          const std::function<void(std::span<const float>)>& consume) = nullptr;
  /// Copying coded H.264 (MovieReader.hpp).
  std::optional<H264CopyPlan> (*planH264Copy)(const std::string& path, MediaTime start, int64_t frames, int fps,
                                              int64_t maxKeyInterval) = nullptr;
  std::unique_ptr<CodedVideoSource> (*openCodedVideo)(const std::string& path, int64_t fromFrame) = nullptr;
};

/// The module's functions, loaded on the first call (RTLD_NOW | RTLD_LOCAL)
/// from the folder of the running executable, then from the installed
/// tree's module folder (LazyModule.hpp) or, unless
/// `loadMediaModuleOnlyBesideExecutable` was called, from where the build
/// put it. Throws HelperError "The media module <path> could not be loaded:
/// <reason>" when it is missing or broken; later calls throw the same.
const MediaModuleFunctions& mediaModule();

/// Makes the module's movie writers use `tuning` instead of their own
/// choice of preset and threads (nothing: their own again). Loads the module.
void overrideMovieEncoderTuning(std::optional<X264Tuning> tuning);

/// The helper looks for its module only in the places found from its own
/// executable (beside it, or an installed tree's module folder); tests,
/// fuzzers and benchmarks, which live in other folders, also find the one
/// the build made.
void loadMediaModuleOnlyBesideExecutable();

/// The module's file name.
inline constexpr const char* kMediaModuleFileName = "vorn-media.so";

}  // namespace vorn

/// The module's one entry point: its MediaModuleFunctions, typed as the loader
/// calls it (LazyModule.hpp).
extern "C" const void* vorn_media_module_functions();
inline constexpr const char* kMediaModuleEntryName = "vorn_media_module_functions";

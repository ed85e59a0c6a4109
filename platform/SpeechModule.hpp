#pragma once
// The speech module: pocketsphinx and its libraries live in vorn-speech.so,
// loaded the first time a speech engine is asked for (SpeechEngine.hpp), so
// that the executable does not link them and no other command loads them.
// Like the media module it is whole in itself (its own copy of the core)
// and exports only its entry point.
#include <cstdint>
#include <memory>
#include <string_view>

namespace vorn {

class SpeechEngine;

/// What the module hands over, checked through `size` and `version` so that
/// a module from another build is refused rather than called wrongly.
struct SpeechModuleFunctions {
  uint32_t size = sizeof(SpeechModuleFunctions);
  uint32_t version = 1;
  std::unique_ptr<SpeechEngine> (*loadSpeechEngine)(std::string_view locale) = nullptr;
};

/// The helper looks for its speech module only in the places found from its
/// own executable (LazyModule.hpp); tests and benchmarks also find the one
/// the build made.
void loadSpeechModuleOnlyBesideExecutable();

inline constexpr const char* kSpeechModuleFileName = "vorn-speech.so";

}  // namespace vorn

/// The module's one entry point: its SpeechModuleFunctions, typed as the loader
/// calls it (LazyModule.hpp).
extern "C" const void* vorn_speech_module_functions();
inline constexpr const char* kSpeechModuleEntryName = "vorn_speech_module_functions";

#include "SpeechModule.hpp"

#include "LazyModule.hpp"
#include "SpeechEngine.hpp"

namespace vorn {
namespace {

#ifdef VORN_SPEECH_MODULE_BUILD_PATH
constexpr const char* kBuildPath = VORN_SPEECH_MODULE_BUILD_PATH;
#else
constexpr const char* kBuildPath = "";
#endif

LazyModule<SpeechModuleFunctions>& lazySpeechModule() {
  static LazyModule<SpeechModuleFunctions> module(
      {"speech", kSpeechModuleFileName, kSpeechModuleEntryName, kBuildPath},
      [](const SpeechModuleFunctions& f) { return f.loadSpeechEngine != nullptr; });
  return module;
}

}  // namespace

void loadSpeechModuleOnlyBesideExecutable() { lazySpeechModule().loadOnlyBesideExecutable(); }

std::unique_ptr<SpeechEngine> loadSpeechEngine(std::string_view locale) {
  return lazySpeechModule().functions().loadSpeechEngine(locale);
}

}  // namespace vorn

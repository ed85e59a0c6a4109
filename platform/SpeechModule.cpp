#include "SpeechModule.hpp"

#include <atomic>
#include <string>

#include "LazyModule.hpp"
#include "SpeechEngine.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

std::atomic<bool> onlyBesideExecutable{false};

struct Loaded {
  const SpeechModuleFunctions* functions = nullptr;
  std::string error;  ///< the HelperError text when loading failed
};

Loaded load() {
  LazyModuleFile module{"speech", kSpeechModuleFileName, kSpeechModuleEntryName, ""};
#ifdef VORN_SPEECH_MODULE_BUILD_PATH
  module.buildPath = VORN_SPEECH_MODULE_BUILD_PATH;
#endif
  Loaded loaded;
  const void* table = loadLazyModule(
      module, onlyBesideExecutable.load(),
      [](const void* t) {
        const auto* f = static_cast<const SpeechModuleFunctions*>(t);
        return f->size == sizeof(SpeechModuleFunctions) && f->version == SpeechModuleFunctions{}.version &&
               f->loadSpeechEngine;
      },
      loaded.error);
  loaded.functions = static_cast<const SpeechModuleFunctions*>(table);
  return loaded;
}

const SpeechModuleFunctions& speechModule() {
  static const Loaded loaded = load();  // once, thread-safe
  if (!loaded.functions) throw HelperError(loaded.error);
  return *loaded.functions;
}

}  // namespace

void loadSpeechModuleOnlyBesideExecutable() { onlyBesideExecutable.store(true); }

std::unique_ptr<SpeechEngine> loadSpeechEngine(std::string_view locale) {
  return speechModule().loadSpeechEngine(locale);
}

}  // namespace vorn

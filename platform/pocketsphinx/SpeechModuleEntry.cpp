// The speech module's entry point: the table of its functions.
#include "SpeechEngine.hpp"
#include "SpeechModule.hpp"
#include "pocketsphinx/PocketsphinxEngine.hpp"

extern "C" __attribute__((visibility("default"))) const void* vorn_speech_module_functions() {
  static const vorn::SpeechModuleFunctions functions = [] {
    vorn::SpeechModuleFunctions f;
    f.loadSpeechEngine = vorn::pocketsphinx::loadEngine;
    return f;
  }();
  return &functions;
}

#pragma once
// pocketsphinx behind SpeechEngine.hpp, inside the speech module.
#include <memory>
#include <string_view>

namespace vorn {
class SpeechEngine;
}

namespace vorn::pocketsphinx {

/// The engine for `locale` with the installed model that serves it; null
/// when none does. Throws PlatformError (kSpeechErrorDomain).
std::unique_ptr<SpeechEngine> loadEngine(std::string_view locale);

}  // namespace vorn::pocketsphinx

#pragma once
// Which locale `transcribe` works in, which installed model serves it, and
// what each recognition path says when none does.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn {

/// The two ways of turning recognised speech into words.
enum class SpeechPath {
  /// Each utterance with its time range, shared out among its words.
  utterances,
  /// One word per recognised segment with its own times (the older way).
  segments,
};

/// The segments path only when the variable is exactly "1".
SpeechPath speechPath(const char* legacyVariable);

/// The locale the user's environment asks for, as a locale identifier
/// ("de_DE"): the first of LC_ALL, LC_MESSAGES and LANG that is set and not
/// empty, without its encoding and modifier ("de_DE.UTF-8@euro" → "de_DE").
/// "C", "POSIX", their variants ("C.UTF-8") and nothing at all mean the
/// system's default, "en_US".
std::string environmentLocale(const char* lcAll, const char* lcMessages, const char* lang);

/// The BCP 47 form of a locale identifier, POSIX or BCP 47: "en_US.UTF-8" →
/// "en-US", "zh_hant_tw" → "zh-Hant-TW", "de" → "de". Language in lower
/// case, script in title case, region in upper case, anything after them kept
/// as it came.
std::string bcp47Locale(std::string_view identifier);

/// The installed model (BCP 47, as listed in `installed`) that serves
/// `wanted`: the model of the same language, the one of the same region
/// first. Nothing for an empty or unknown language.
std::optional<std::string> speechModelLocale(std::string_view wanted, std::span<const std::string> installed);

/// The message for a locale no installed model serves on `path`, naming
/// `identifier` as the user gave it.
std::string unsupportedSpeechLocaleMessage(SpeechPath path, std::string_view identifier);

}  // namespace vorn

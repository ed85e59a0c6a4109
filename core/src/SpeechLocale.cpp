#include "vorn/core/SpeechLocale.hpp"

#include <cctype>
#include <vector>

namespace vorn {

namespace {

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool allOf(std::string_view s, int (*test)(int)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!test(static_cast<unsigned char>(c))) return false;
  return true;
}

/// The identifier without a POSIX encoding (".UTF-8") or modifier ("@euro").
std::string_view withoutEncoding(std::string_view identifier) {
  return identifier.substr(0, identifier.find_first_of(".@"));
}

std::vector<std::string_view> subtags(std::string_view identifier) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (from <= identifier.size()) {
    const size_t to = identifier.find_first_of("-_", from);
    const size_t end = to == std::string_view::npos ? identifier.size() : to;
    parts.push_back(identifier.substr(from, end - from));
    if (to == std::string_view::npos) break;
    from = to + 1;
  }
  return parts;
}

std::string language(std::string_view identifier) {
  const auto parts = subtags(withoutEncoding(identifier));
  if (parts.empty() || parts.front().size() < 2 || parts.front().size() > 3 || !allOf(parts.front(), std::isalpha))
    return {};
  return lower(parts.front());
}

/// A region subtag: two letters ("US") or three digits ("419").
bool isRegion(std::string_view part) {
  return (part.size() == 2 && allOf(part, std::isalpha)) || (part.size() == 3 && allOf(part, std::isdigit));
}

std::string region(std::string_view bcp47) {
  const auto parts = subtags(bcp47);
  for (size_t i = 1; i < parts.size() && i < 3; ++i)
    if (isRegion(parts[i])) return upper(parts[i]);
  return {};
}

}  // namespace

SpeechPath speechPath(const char* legacyVariable) {
  return legacyVariable && std::string_view(legacyVariable) == "1" ? SpeechPath::segments : SpeechPath::utterances;
}

std::string environmentLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (!value || !*value) continue;
    const std::string_view name = withoutEncoding(value);
    if (name == "C" || name == "POSIX" || name.empty()) break;
    return std::string(name);
  }
  return "en_US";
}

std::string bcp47Locale(std::string_view identifier) {
  const auto parts = subtags(withoutEncoding(identifier));
  std::string out;
  bool regionSeen = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part(parts[i]);
    if (i == 0) {
      part = lower(part);
    } else if (i == 1 && part.size() == 4 && allOf(part, std::isalpha)) {
      part = lower(part);
      part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    } else if (!regionSeen && i <= 2 && isRegion(part)) {
      part = upper(part);
      regionSeen = true;
    }
    if (i > 0) out += '-';
    out += part;
  }
  return out;
}

std::optional<std::string> speechModelLocale(std::string_view wanted, std::span<const std::string> installed) {
  const std::string lang = language(wanted);
  if (lang.empty()) return std::nullopt;
  const std::string wantedRegion = region(bcp47Locale(wanted));
  std::optional<std::string> sameLanguage;
  for (const std::string& model : installed) {
    if (language(model) != lang) continue;
    if (region(model) == wantedRegion) return model;
    if (!sameLanguage) sameLanguage = model;
  }
  return sameLanguage;
}

std::string unsupportedSpeechLocaleMessage(SpeechPath path, std::string_view identifier) {
  if (path == SpeechPath::utterances) return "On-device transcription does not support " + std::string(identifier) + ".";
  return "On-device speech recognition is not available for " + std::string(identifier) + " on this Mac.";
}

}  // namespace vorn

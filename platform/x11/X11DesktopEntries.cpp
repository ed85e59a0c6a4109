#include "x11/X11DesktopEntries.hpp"

#include <algorithm>

namespace vorn::x11 {

DesktopEntryFields parseDesktopEntry(std::string_view text, std::string_view locale) {
  // Locale keys in order of preference: lang_COUNTRY, then lang (modifiers
  // and encodings are dropped), then the plain key.
  std::string full(locale.substr(0, locale.find_first_of(".@")));
  std::string lang = full.substr(0, full.find('_'));
  if (full == "C" || full == "POSIX") full.clear(), lang.clear();
  DesktopEntryFields fields;
  int nameRank = 0;  // 3: lang_COUNTRY, 2: lang, 1: plain
  bool inGroup = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "StartupWMClass") {
      fields.startupWMClass = value;
    } else if (key.substr(0, 4) == "Name") {
      int rank = 0;
      if (key == "Name") rank = 1;
      else if (!lang.empty() && key == "Name[" + lang + "]") rank = 2;
      else if (!full.empty() && full != lang && key == "Name[" + full + "]") rank = 3;
      if (rank > nameRank) {
        nameRank = rank;
        fields.name = value;
      }
    }
    if (end == text.size()) break;
  }
  return fields;
}

std::string desktopEntryId(std::string_view relativePath) {
  std::string id(relativePath);
  const std::string_view ext = ".desktop";
  if (id.size() >= ext.size() && id.compare(id.size() - ext.size(), ext.size(), ext) == 0)
    id.resize(id.size() - ext.size());
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

}  // namespace vorn::x11

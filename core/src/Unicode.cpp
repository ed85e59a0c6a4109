#include "vorn/core/Unicode.hpp"

#include <utf8proc.h>

namespace vorn {

namespace {

constexpr int32_t kReplacement = 0xFFFD;

/// Decodes one code point at the start of `text`; a byte that does not start
/// well-formed UTF-8 decodes as U+FFFD and is consumed alone.
struct Decoded {
  int32_t codePoint;
  std::size_t length;
  bool valid;
};

Decoded decode(std::string_view text) {
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &cp);
  if (n <= 0 || cp < 0) return {kReplacement, 1, false};
  return {cp, static_cast<std::size_t>(n), true};
}

bool isWhitespace(int32_t cp) {
  // Unicode's White_Space: the separators (Zs, Zl, Zp) plus the controls
  // tab, line feed, vertical tab, form feed, carriage return and next line.
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  const auto category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded d = decode(text);
    if (d.valid) out.append(text.substr(0, d.length));
    else out.append("\xEF\xBF\xBD");
    text.remove_prefix(d.length);
  }
  return out;
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  utf8proc_int32_t state = 0;
  int32_t previous = -1;
  std::size_t start = 0, pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode(text.substr(pos));
    if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, d.codePoint, &state)) {
      out.push_back(text.substr(start, pos - start));
      start = pos;
    }
    previous = d.codePoint;
    pos += d.length;
  }
  if (pos > start) out.push_back(text.substr(start, pos - start));
  return out;
}

int64_t characterCount(std::string_view text) {
  return static_cast<int64_t>(characters(text).size());
}

bool isWhitespaceCharacter(std::string_view character) {
  return !character.empty() && isWhitespace(decode(character).codePoint);
}

}  // namespace vorn

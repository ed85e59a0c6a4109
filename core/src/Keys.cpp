#include "vorn/core/Keys.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "vorn/core/UnicodeText.hpp"

namespace vorn {

namespace {

/// Scalars that show nothing: C0 controls, DEL, and the private-use block in
/// which the platform reports function and navigation keys.
bool isUnshowable(int32_t scalar) {
  return scalar < 0x20 || scalar == 0x7F || (scalar >= 0xF700 && scalar <= 0xF8FF);
}

std::string withoutUnshowable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (size_t at = 0; at < text.size();) {
    int32_t scalar = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &scalar);
    if (n <= 0) n = 1;  // the text is well-formed; stay bounded all the same
    if (!isUnshowable(scalar)) out.append(text.substr(at, static_cast<size_t>(n)));
    at += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace

const std::map<int64_t, std::string_view>& namedKeyCodes() {
  static const std::map<int64_t, std::string_view> names = {
      {36, "enter"},   {76, "enter"},     {48, "tab"},   {53, "escape"}, {51, "backspace"}, {117, "delete"},
      {123, "left"},   {124, "right"},    {125, "down"}, {126, "up"},    {115, "home"},     {119, "end"},
      {116, "pageup"}, {121, "pagedown"}, {49, "space"}, {122, "f1"},    {120, "f2"},       {99, "f3"},
      {118, "f4"},     {96, "f5"},        {97, "f6"},    {98, "f7"},     {100, "f8"},       {101, "f9"},
      {109, "f10"},    {103, "f11"},      {111, "f12"},
  };
  return names;
}

std::optional<std::string> keyName(int64_t code, std::optional<std::string_view> characters,
                                   std::optional<std::string_view> ignoringModifiers, bool commandOrControl) {
  const auto& names = namedKeyCodes();
  if (auto named = names.find(code); named != names.end()) {
    // A named key is named whatever its modifiers: Shift+Tab is "tab".
    if (named->second == "space") return std::string(" ");
    return std::string(named->second);
  }
  // With Command or Control held the characters are a shortcut's (Control+C
  // gives U+0003); the key's plain character names it better.
  const auto& source = commandOrControl && ignoringModifiers ? ignoringModifiers : characters;
  if (!source || source->empty()) return std::nullopt;
  std::string shown = withoutUnshowable(validUtf8(*source));
  if (shown.empty()) return std::nullopt;
  if (commandOrControl) return lowercased(shown);
  return shown;
}

std::vector<std::string> typedKeys(std::string_view from, std::string_view to, int64_t limit) {
  if (limit <= 0) return {};
  const std::string oldText = validUtf8(from);
  const std::string newText = validUtf8(to);
  const auto o = graphemeClusters(oldText);
  const auto n = graphemeClusters(newText);
  const size_t a = o.size();
  const size_t b = n.size();

  size_t p = 0;
  while (p < std::min(a, b) && canonicallyEquivalent(o[p], n[p])) ++p;
  // The suffix may not overlap the prefix, so 'aaa' -> 'aaaa' is one 'a' typed.
  size_t s = 0;
  while (s < std::min(a - p, b - p) && canonicallyEquivalent(o[a - 1 - s], n[b - 1 - s])) ++s;

  const size_t removed = a - p - s;
  const size_t inserted = b - p - s;
  const size_t cap = static_cast<size_t>(limit);
  std::vector<std::string> keys;
  keys.reserve(std::min(cap, removed + inserted));
  for (size_t i = 0; i < removed && keys.size() < cap; ++i) keys.emplace_back("backspace");
  for (size_t i = p; i < b - s && keys.size() < cap; ++i) {
    if (n[i] == "\n") {
      keys.emplace_back("enter");
    } else if (n[i] == "\t") {
      keys.emplace_back("tab");
    } else {
      keys.emplace_back(n[i]);
    }
  }
  return keys;
}

}  // namespace vorn

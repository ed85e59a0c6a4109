#include "vorn/core/UnicodeText.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <optional>

namespace vorn {

namespace {

constexpr int32_t kReplacement = 0xFFFD;
constexpr int32_t kCapitalIWithDotAbove = 0x0130;
constexpr int32_t kCombiningDotAbove = 0x0307;

const utf8proc_uint8_t* bytesOf(std::string_view s) {
  return reinterpret_cast<const utf8proc_uint8_t*>(s.data());
}

struct Scalar {
  int32_t value;
  size_t length;  // in bytes
  bool wellFormed;
};

/// Decodes the scalar at `at`; a byte that starts no well-formed sequence
/// reads as U+FFFD one byte long.
Scalar scalarAt(std::string_view s, size_t at) {
  int32_t value = 0;
  utf8proc_ssize_t n = utf8proc_iterate(bytesOf(s) + at, static_cast<utf8proc_ssize_t>(s.size() - at), &value);
  if (n > 0) return {value, static_cast<size_t>(n), true};
  return {kReplacement, 1, false};
}

void appendScalar(std::string& out, int32_t scalar) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(scalar, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

/// Absent when utf8proc refuses the text (it is not well-formed).
std::optional<std::vector<utf8proc_int32_t>> nfd(std::string_view s) {
  // Canonical decomposition of well-formed UTF-8 rarely yields more scalars
  // than there are bytes; a longer result is asked for again at its size.
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE);
  std::vector<utf8proc_int32_t> out(s.size() + 1);
  utf8proc_ssize_t n = utf8proc_decompose(bytesOf(s), static_cast<utf8proc_ssize_t>(s.size()), out.data(),
                                          static_cast<utf8proc_ssize_t>(out.size()), options);
  if (n > static_cast<utf8proc_ssize_t>(out.size())) {
    out.resize(static_cast<size_t>(n));
    n = utf8proc_decompose(bytesOf(s), static_cast<utf8proc_ssize_t>(s.size()), out.data(), n, options);
  }
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

bool isWhiteSpaceScalar(int32_t scalar) {
  if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
  const utf8proc_category_t category = utf8proc_category(scalar);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    Scalar scalar = scalarAt(bytes, at);
    if (scalar.wellFormed) {
      out.append(bytes.substr(at, scalar.length));
    } else {
      appendScalar(out, kReplacement);
    }
    at += scalar.length;
  }
  return out;
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  std::vector<std::string_view> clusters;
  utf8proc_int32_t state = 0;  // carries emoji and regional-indicator context
  int32_t previous = 0;
  size_t start = 0;
  for (size_t at = 0; at < text.size();) {
    Scalar scalar = scalarAt(text, at);
    if (at > 0 && utf8proc_grapheme_break_stateful(previous, scalar.value, &state)) {
      clusters.push_back(text.substr(start, at - start));
      start = at;
    }
    previous = scalar.value;
    at += scalar.length;
  }
  if (start < text.size()) clusters.push_back(text.substr(start));
  return clusters;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto da = nfd(a);
  auto db = nfd(b);
  return da && db && *da == *db;
}

std::string lowercased(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    Scalar s = scalarAt(text, at);
    int32_t scalar = s.value;
    at += s.length;
    // utf8proc carries the simple (one-scalar) mappings only; U+0130 is the
    // one scalar whose unconditional full lower case is longer than that.
    if (scalar == kCapitalIWithDotAbove) {
      appendScalar(out, 'i');
      appendScalar(out, kCombiningDotAbove);
    } else {
      appendScalar(out, utf8proc_tolower(scalar));
    }
  }
  return out;
}

std::string trimmedWhitespace(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;  // one past the last scalar that is not white space
  bool seen = false;
  for (size_t at = 0; at < text.size();) {
    const Scalar s = scalarAt(text, at);
    if (!isWhiteSpaceScalar(s.value)) {
      if (!seen) begin = at;
      seen = true;
      end = at + s.length;
    }
    at += s.length;
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string firstCharacters(std::string_view text, size_t count) {
  const auto characters = graphemeClusters(text);
  if (characters.size() <= count) return std::string(text);
  if (count == 0) return {};
  const auto& last = characters[count - 1];
  return std::string(text.substr(0, static_cast<size_t>(last.data() + last.size() - text.data())));
}

}  // namespace vorn

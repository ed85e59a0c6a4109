#pragma once
// Text the way a user perceives it, for the key and typed-text rules: UTF-8
// in, characters as extended grapheme clusters, equality as canonical
// equivalence, lower case as Unicode's default (locale-free) mapping.
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

/// The bytes as well-formed UTF-8: each byte that does not belong to a
/// well-formed sequence becomes U+FFFD, so that the text can always be written
/// as JSON. Well-formed input comes back unchanged.
std::string validUtf8(std::string_view bytes);

/// The user-perceived characters (extended grapheme clusters) of well-formed
/// UTF-8 text, as views into it, in order.
std::vector<std::string_view> graphemeClusters(std::string_view text);

/// Whether two well-formed UTF-8 texts are canonically equivalent: equal
/// after canonical decomposition (NFD), as 'é' and 'e' + U+0301 are.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

/// Unicode default lower-case mapping, scalar by scalar and independent of
/// any locale (the full mapping: U+0130 becomes 'i' + U+0307). Not case
/// folding: 'ß' stays 'ß'.
std::string lowercased(std::string_view text);

/// Whether a scalar has Unicode's White_Space property: the space, line and
/// paragraph separators (Zs, Zl, Zp), tab to carriage return, and U+0085.
bool isWhiteSpaceScalar(int32_t scalar);

/// The text without white space and line breaks at either end (Unicode's
/// space separators, line and paragraph separators, and the ASCII and C1
/// controls that break lines or space words).
std::string trimmedWhitespace(std::string_view text);

/// The first `count` user-perceived characters of well-formed UTF-8 text.
std::string firstCharacters(std::string_view text, size_t count);

}  // namespace vorn

#pragma once
// UTF-8 text as people see it: user-perceived characters (extended grapheme
// clusters), white space, and repair of bytes that are not UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

/// The text with every byte that does not belong to well-formed UTF-8
/// replaced by U+FFFD, so that it can always be written as JSON.
std::string repairUtf8(std::string_view text);

/// The text's user-perceived characters in order, as views into it. A byte
/// that is not UTF-8 counts as a character of its own.
std::vector<std::string_view> characters(std::string_view text);

/// Number of user-perceived characters ("é" written as e and a combining
/// accent is one, so is a flag or a family emoji).
int64_t characterCount(std::string_view text);

/// Whether a character is white space: its first code point has Unicode's
/// White_Space property (blanks, tabs, line breaks, no-break and other spaces).
bool isWhitespaceCharacter(std::string_view character);

}  // namespace vorn

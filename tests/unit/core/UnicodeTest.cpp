#include "vorn/core/Unicode.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Unicode, CharacterCounts) {
  struct Case {
    const char* text;
    int64_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"hello", 5},
      {"h\xC3\xA9llo", 5},                            // precomposed é
      {"he\xCC\x81llo", 5},                           // e + combining acute
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},        // flag: two regional indicators
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // family
      {"\r\n", 1},
      {"a\xFF" "b", 3},  // a byte that is not UTF-8 is a character of its own
      {"\xE2\x80\xA2\xE2\x80\xA2", 2},  // bullets
  };
  for (const auto& c : cases) EXPECT_EQ(characterCount(c.text), c.count) << c.text;
}

TEST(Unicode, CharactersAreViewsInOrder) {
  const auto chars = characters("ae\xCC\x81z");
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0], "a");
  EXPECT_EQ(chars[1], "e\xCC\x81");
  EXPECT_EQ(chars[2], "z");
}

TEST(Unicode, Whitespace) {
  for (const char* ws : {" ", "\t", "\n", "\r\n", "\v", "\f", "\xC2\x85", "\xC2\xA0", "\xE2\x80\x83",
                         "\xE2\x80\xA8", "\xE3\x80\x80"})
    EXPECT_TRUE(isWhitespaceCharacter(ws)) << ws;
  for (const char* other : {"", "a", "\xE2\x80\x8B" /* zero-width space */, "\xFF", "-"})
    EXPECT_FALSE(isWhitespaceCharacter(other)) << other;
}

TEST(Unicode, Repair) {
  EXPECT_EQ(repairUtf8("plain"), "plain");
  EXPECT_EQ(repairUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(repairUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(repairUtf8("\xC3"), "\xEF\xBF\xBD");               // cut short
  EXPECT_EQ(repairUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
}  // namespace vorn

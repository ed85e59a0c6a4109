#include "vorn/core/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(UnicodeText, ValidUtf8ReplacesEachStrayByte) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain \u00e9\U0001f600", "plain \u00e9\U0001f600"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xff", "\ufffd"},
      {"\xe2\x82" "a", "\ufffd\ufffd" "a"},                  // truncated sequence
      {"\xc0\xaf", "\ufffd\ufffd"},                          // overlong
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},                // surrogate
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},      // above U+10FFFF
      {"\ufffd", "\ufffd"},
  };
  for (const auto& c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}

TEST(UnicodeText, GraphemeClusters) {
  using Clusters = std::vector<std::string_view>;
  EXPECT_EQ(graphemeClusters(""), Clusters{});
  EXPECT_EQ(graphemeClusters("ab"), (Clusters{"a", "b"}));
  EXPECT_EQ(graphemeClusters("\r\n\n\r"), (Clusters{"\r\n", "\n", "\r"}));
  EXPECT_EQ(graphemeClusters("e\u0301\u0302x"), (Clusters{"e\u0301\u0302", "x"}));
  EXPECT_EQ(graphemeClusters("\u0301a"), (Clusters{"\u0301", "a"}));  // a lone mark stands alone
  EXPECT_EQ(graphemeClusters("\U0001f1eb\U0001f1f7\U0001f1e9"),
            (Clusters{"\U0001f1eb\U0001f1f7", "\U0001f1e9"}));
  EXPECT_EQ(graphemeClusters("\U0001f469\u200d\U0001f467\U0001f44d\U0001f3fd"),
            (Clusters{"\U0001f469\u200d\U0001f467", "\U0001f44d\U0001f3fd"}));
}

TEST(UnicodeText, LowercasedIsTheDefaultMappingNotFolding) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"\u00c9COLE", "\u00e9cole"},
      {"\u0130", "i\u0307"},       // full mapping, longer than the scalar
      {"\u00df", "\u00df"},        // folding would give "ss"
      {"\u1e9e", "\u00df"},        // capital sharp s
      {"\u01c5", "\u01c6"},        // title-case digraph
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},  // scalar by scalar: no final-sigma context
      {"\u13a0\uab70", "\uab70\uab70"},  // folding maps Cherokee the other way, to capitals
      {"\U00010400", "\U00010428"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercased(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(UnicodeText, TrimmedAndCut) {
  EXPECT_EQ(trimmedWhitespace(" OK \n"), "OK");
  EXPECT_EQ(trimmedWhitespace("\xE2\x80\x83" "a b\xE2\x80\xA8"), "a b");  // em space, line separator
  EXPECT_EQ(trimmedWhitespace(" \t\r\n"), "");
  EXPECT_EQ(firstCharacters("e\xCC\x81" "abc", 2), "e\xCC\x81" "a");  // the accented letter is one
  EXPECT_EQ(firstCharacters("ab", 5), "ab");
  EXPECT_EQ(firstCharacters("ab", 0), "");
}

}  // namespace
}  // namespace vorn

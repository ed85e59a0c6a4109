#include "vorn/core/Keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Keys = std::vector<std::string>;
using Text = std::optional<std::string_view>;
constexpr auto kAbsent = std::nullopt;

TEST(KeyName, WorkedValues) {
  struct Case {
    int64_t code;
    Text characters, ignoringModifiers;
    bool commandOrControl;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {49, " ", " ", false, " "},
      {36, "\r", "\r", true, "enter"},
      {0, "a", "a", false, "a"},
      {0, "A", "a", false, "A"},
      {1, "\u00df", "s", true, "s"},
      {0, "A", kAbsent, true, "a"},
      {0, kAbsent, "a", false, kAbsent},
      {0, "", "a", false, kAbsent},
      {105, "\uf710", "\uf710", false, kAbsent},
      {7, "x\x03", "x\x03", false, "x"},
      // Named codes ignore everything else.
      {48, "\x19", "\t", false, "tab"},
      {123, "\uf702", "\uf702", true, "left"},
      {96, kAbsent, kAbsent, false, "f5"},
      {76, "\x03", "\x03", false, "enter"},
      // Control+C: the control code gives way to the plain letter.
      {8, "\x03", "c", true, "c"},
      {8, "\x03", kAbsent, true, kAbsent},
      // Filtering scalar by scalar: DEL, C0 controls and U+F700..U+F8FF go.
      {0, "a\x7f\uf8ff\x1f" "b\uf6ff", kAbsent, false, "ab\uf6ff"},
      {0, "\x7f", kAbsent, false, kAbsent},
      // Lower case is Unicode's default mapping, not case folding.
      {1, "S", "\u00df", true, "\u00df"},
      {34, "\u0130", "\u0130", true, "i\u0307"},
      {0, "\u00c9", "\u00c9", true, "\u00e9"},
      {0, "\u00c9", "\u00c9", false, "\u00c9"},
      // Bytes that are not UTF-8 show as U+FFFD rather than break the log.
      {0, "\xff", kAbsent, false, "\ufffd"},
      {0, "a\xe2\x82", kAbsent, false, "a\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyName(c.code, c.characters, c.ignoringModifiers, c.commandOrControl), c.name)
        << "code " << c.code << " characters '" << c.characters.value_or("(absent)") << "'";
  }
}

TEST(KeyName, TableHasTheNamedKeys) {
  const auto& names = namedKeyCodes();
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(names.at(117), "delete");
  EXPECT_EQ(names.at(51), "backspace");
  EXPECT_EQ(names.at(111), "f12");
  EXPECT_EQ(names.count(105), 0u);  // F13 has no name
}

std::string repeated(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(TypedKeys, WorkedValues) {
  struct Case {
    std::string from, to;
    int64_t limit;
    Keys keys;
  };
  const Case cases[] = {
      {"", "abc", 400, {"a", "b", "c"}},
      {"abc", "abd", 400, {"backspace", "d"}},
      {"hello", "help", 400, {"backspace", "backspace", "p"}},
      {"abc", "ac", 400, {"backspace"}},
      {"aaa", "aaaa", 400, {"a"}},
      {"abc", "xyz", 400, {"backspace", "backspace", "backspace", "x", "y", "z"}},
      {"", "x\ny\t", 400, {"x", "enter", "y", "tab"}},
      {"same", "same", 400, {}},
      {"ab", "abc", 0, {}},
      {"ab", "abc", -1, {}},
      {"abc", "", 2, {"backspace", "backspace"}},
      {"abXcd", "abYZcd", 400, {"backspace", "Y", "Z"}},
      // Two edits become one replacement of everything between them.
      {"1a2b3", "1A2B3", 400, {"backspace", "backspace", "backspace", "A", "2", "B"}},
      // No case folding: a changed case is a changed character.
      {"a", "A", 400, {"backspace", "A"}},
      {"", " \r\n\r", 400, {" ", "\r\n", "\r"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typedKeys(c.from, c.to, c.limit), c.keys) << "'" << c.from << "' -> '" << c.to << "' limit " << c.limit;
  }
}

TEST(TypedKeys, LimitKeepsTheFirstEntriesBackspacesFirst) {
  EXPECT_EQ(typedKeys("", repeated("x", 500), 400), Keys(400, "x"));
  EXPECT_EQ(typedKeys(repeated("o", 450), "n", 400), Keys(400, "backspace"));
  EXPECT_EQ(typedKeys("ab", "xyz", 3), (Keys{"backspace", "backspace", "x"}));
}

TEST(TypedKeys, CharactersAreGraphemeClustersComparedCanonically) {
  struct Case {
    const char* what;
    std::string from, to;
    Keys keys;
  };
  const Case cases[] = {
      {"accented letter is one character", "e\u0301", "e", {"backspace", "e"}},
      {"precomposed equals decomposed", "caf\u00e9!", "cafe\u0301!", {}},
      {"marks in either canonical order", "q\u0307\u0323", "q\u0323\u0307", {}},
      {"singleton decomposition", "\u212b", "\u00c5", {}},
      {"Hangul syllable equals its jamo", "\ud55c", "\u1112\u1161\u11ab", {}},
      {"compatibility forms differ", "\ufb01", "fi", {"backspace", "f", "i"}},
      {"emoji with skin tone", "", "\U0001f44d\U0001f3fd", {"\U0001f44d\U0001f3fd"}},
      {"ZWJ family", "a", "a\U0001f469\u200d\U0001f467", {"\U0001f469\u200d\U0001f467"}},
      {"flags pair up", "", "\U0001f1eb\U0001f1f7\U0001f1e9\U0001f1ea",
       {"\U0001f1eb\U0001f1f7", "\U0001f1e9\U0001f1ea"}},
      {"a mark added joins its letter", "cafe", "cafe\u0301", {"backspace", "e\u0301"}},
      {"ill-formed bytes read as U+FFFD", "a", "a\xff\xc3(", {"\ufffd", "\ufffd", "("}},
      {"ill-formed old value", "\xc0\xaf", "\ufffd\ufffd", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(typedKeys(c.from, c.to, 400), c.keys) << c.what;
}

}  // namespace
}  // namespace vorn

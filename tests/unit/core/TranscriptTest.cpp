#include "vorn/core/Transcript.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vorn {

void PrintTo(const Word& w, std::ostream* os) {
  *os << "'" << w.text << "' " << w.startMs << ".." << w.endMs;
}

namespace {

TEST(Transcript, WordsFromText) {
  struct Case {
    std::string_view text;
    int64_t startMs, endMs;
    std::vector<Word> want;
  };
  const Case cases[] = {
      {"hello world", 1000, 2000, {{"hello", 1000, 1500}, {"world", 1500, 2000}}},
      {"a bcd", 0, 1000, {{"a", 0, 250}, {"bcd", 250, 1000}}},
      {"   ", 0, 1000, {}},
      {"", 0, 1000, {}},
      {"hello", 1000, 3000, {{"hello", 1000, 3000}}},
      {"  hello  ", 1000, 3000, {{"hello", 1000, 3000}}},
      {"a\tb\nc\r\nd", 0, 400, {{"a", 0, 100}, {"b", 100, 200}, {"c", 200, 300}, {"d", 300, 400}}},
      {"a\xC2\xA0" "b", 0, 100, {{"a", 0, 50}, {"b", 50, 100}}},  // no-break space splits
      // Ideographic space and the line separator split; a zero-width space does not.
      {"a\xE3\x80\x80" "b\xE2\x80\xA8" "c\xE2\x80\x8B" "d", 0, 400,
       {{"a", 0, 80}, {"b", 80, 160}, {"c\xE2\x80\x8B" "d", 160, 400}}},  // 3 characters
      {"a b c", 0, 100, {{"a", 0, 33}, {"b", 33, 67}, {"c", 67, 100}}},
      // Characters, not bytes: "né" written with a combining accent is 2.
      {"ne\xCC\x81 abcd", 0, 600, {{"ne\xCC\x81", 0, 200}, {"abcd", 200, 600}}},
      {"\xE4\xBD\xA0\xE5\xA5\xBD world", 0, 700,
       {{"\xE4\xBD\xA0\xE5\xA5\xBD", 0, 200}, {"world", 200, 700}}},
      {"ab cd", 500, 500, {{"ab", 500, 500}, {"cd", 500, 500}}},
      {"ab cd", 1000, 0, {{"ab", 1000, 500}, {"cd", 500, 0}}},  // reversed span
      {"ok\xFF go", 0, 500, {{"ok\xEF\xBF\xBD", 0, 300}, {"go", 300, 500}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(words(c.text, c.startMs, c.endMs), c.want) << c.text;
}

TEST(Transcript, TidyWords) {
  const std::vector<Word> in = {
      {"hi", 0, 5000},       // cap 330: start moved up to 4670
      {"", 100, 200},        // dropped
      {"ok", 0, 300},        // within the cap
      {"back", 9000, 8000},  // end before start: end written as start
      {"x", 100, 340},       // exactly at the cap of 240
      {"y", 100, 341},       // 1 ms over
  };
  const Json got = transcriptObject("en-US", in);
  const Json want = Json::parse(R"({"locale":"en-US","text":"hi ok back x y","words":[
      {"text":"hi","startMs":4670,"endMs":5000},
      {"text":"ok","startMs":0,"endMs":300},
      {"text":"back","startMs":9000,"endMs":9000},
      {"text":"x","startMs":100,"endMs":340},
      {"text":"y","startMs":101,"endMs":341}]})");
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.dump().substr(0, 30), R"({"locale":"en-US","text":"hi o)");  // key order kept
}

TEST(Transcript, CapCountsCharacters) {
  // The family emoji is one character: cap 240 although it is 18 bytes.
  const std::vector<Word> in = {
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 0, 1000}};
  EXPECT_EQ(transcriptObject("en-US", in)["words"][0]["startMs"], 760);
}

TEST(Transcript, EmptyTranscript) {
  EXPECT_EQ(transcriptObject("fr-FR", {}).dump(), R"({"locale":"fr-FR","text":"","words":[]})");
  const std::vector<Word> onlyEmpty = {{"", 0, 10}};
  EXPECT_EQ(transcriptObject("en-US", onlyEmpty).dump(),
            R"({"locale":"en-US","text":"","words":[]})");
}

TEST(Transcript, ExtremeTimesDoNotOverflow) {
  const std::vector<Word> in = {{"a", std::numeric_limits<int64_t>::min(), 1000}};
  const Json got = transcriptObject("en-US", in);
  EXPECT_EQ(got["words"][0]["startMs"], 760);
  EXPECT_EQ(got["words"][0]["endMs"], 1000);
}

}  // namespace
}  // namespace vorn

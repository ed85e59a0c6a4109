#include "runtime/LineReader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

/// A pipe that already holds `bytes` and is closed for writing.
struct FilledPipe {
  int readEnd = -1;
  explicit FilledPipe(const std::string& bytes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    readEnd = ends[0];
  }
  ~FilledPipe() { ::close(readEnd); }
};

std::vector<std::optional<std::string>> readAll(LineReader& reader, size_t calls) {
  std::vector<std::optional<std::string>> lines;
  for (size_t i = 0; i < calls; ++i) lines.push_back(reader.next());
  return lines;
}

TEST(LineReader, GivesEachLineOnceAndKeepsWhatFollowsForTheNextCall) {
  FilledPipe pipe("{\"outDir\":\"/t\"}\npause\r\n\n  stop\nlast");
  LineReader reader(pipe.readEnd);
  // All of it arrives with the first read; the later lines come from the
  // reader's buffer.
  EXPECT_EQ(reader.next(), "{\"outDir\":\"/t\"}");
  const std::vector<std::optional<std::string>> rest = {"pause\r", "", "  stop", "last", std::nullopt, std::nullopt};
  EXPECT_EQ(readAll(reader, rest.size()), rest);
}

TEST(LineReader, EmptyInputHasNoLine) {
  FilledPipe pipe("");
  LineReader reader(pipe.readEnd);
  EXPECT_EQ(reader.next(), std::nullopt);
}

TEST(LineReader, LinesLongerThanOneReadStayWhole) {
  const std::string longLine(10000, 'x');
  FilledPipe pipe(longLine + "\nnext\n");
  LineReader reader(pipe.readEnd);
  EXPECT_EQ(reader.next(), longLine);
  EXPECT_EQ(reader.next(), "next");
}

TEST(LineReader, ALineOverTheLimitIsCutToItsStartAndSkippedThroughItsLineFeed) {
  // Over the limit within one read, across reads, and as a last line
  // without a feed.
  const std::string across(10000, 'y');
  FilledPipe pipe("12345678\n123456789\nok\n" + across + "\nnext\nabcdefghij");
  LineReader reader(pipe.readEnd, 8);
  const struct {
    std::optional<std::string> line;
    bool tooLong;
  } expected[] = {{"12345678", false}, {"12345678", true}, {"ok", false}, {"yyyyyyyy", true},
                  {"next", false},     {"abcdefgh", true}, {std::nullopt, false}};
  for (const auto& e : expected) {
    EXPECT_EQ(reader.next(), e.line);
    EXPECT_EQ(reader.lastWasTooLong(), e.tooLong) << e.line.value_or("(end)");
  }
}

}  // namespace
}  // namespace vorn

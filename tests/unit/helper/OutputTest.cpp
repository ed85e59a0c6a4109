#include "frontend/Output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

TEST(Num2, WorkedValues) {
  struct Case {
    double in;
    const char* text;
  };
  const Case cases[] = {
      {7.0, "7"},      {2.5, "2.5"},     {3.14159, "3.14"}, {0.125, "0.13"}, {-0.005, "-0.01"},
      {12.345, "12.35"}, {1.005, "1"},   {0.000000001, "0"}, {0.3, "0.3"},    {-0.001, "0"},
      {std::numeric_limits<double>::infinity(), "0"},        {std::nan(""), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(num2(c.in).dump(), c.text) << c.in;
  EXPECT_TRUE(num2(7.0).is_number_integer());
  EXPECT_TRUE(num2(-0.001).is_number_integer());
}

TEST(RectJSON, NegativeWidthIsReportedPositiveWithTheOriginAsStored) {
  EXPECT_EQ(rectJSON(Rect{10, 20.555, -30, 40}).dump(), R"({"x":10,"y":20.56,"w":30,"h":40})");
}

TEST(Out, SlashesStayUnescapedAndKeysKeepTheirOrder) {
  EXPECT_EQ(serialiseLine(Json{{"z", 1}, {"path", "/tmp/a.png"}, {"a", 2}}), R"({"z":1,"path":"/tmp/a.png","a":2})");
}

// X11 titles and paths are bytes: what is not UTF-8 goes out as U+FFFD, in
// texts and keys alike, and the rest of the line is kept.
TEST(Out, IllFormedUtf8GoesOutAsReplacementCharacters) {
  struct Case {
    Json object;
    const char* line;
  };
  const Case cases[] = {
      {Json{{"t", std::string("\xff\xfe")}}, "{\"t\":\"\uFFFD\uFFFD\"}"},
      {Json{{"title", std::string("Gr\xfcn \xe2\x9c\x93")}, {"id", 7}}, "{\"title\":\"Gr\uFFFDn \u2713\",\"id\":7}"},
      {Json{{"path", std::string("/tmp/a\xe2\x9c.png")}}, "{\"path\":\"/tmp/a\uFFFD.png\"}"},
      {Json{{std::string("k\xc0"), std::string("\xed\xa0\x80")}}, "{\"k\uFFFD\":\"\uFFFD\uFFFD\uFFFD\"}"},
      {Json{{"ok", std::string("Gr\xc3\xbcn \xe2\x9c\x93")}}, "{\"ok\":\"Gr\u00FCn \u2713\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialiseLine(c.object), c.line);
}

TEST(PrintErr, IllFormedUtf8GoesOutAsReplacementCharacters) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
  close(fds[1]);
  printErr("No file at /tmp/\xff\xe2\x9c.mp4.");
  dup2(saved, STDERR_FILENO);  // closes the pipe's last write end
  close(saved);
  std::string written;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) written.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(written, "No file at /tmp/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.mp4.\n");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Lines written from several threads at once arrive whole, each with its own
// line feed. Standard output is swapped for a pipe for the test's duration.
TEST(Out, LinesFromManyThreadsNeverInterleave) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  close(fds[1]);

  std::string collected;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) collected.append(buffer, static_cast<size_t>(n));
  });
  constexpr int kThreads = 4, kLines = 500;
  const std::string padding(3000, 'x');  // long lines make a torn write likely if the lock were missing
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) out(Json{{"thread", t}, {"i", i}, {"pad", padding}});
    });
  for (auto& w : writers) w.join();
  dup2(saved, STDOUT_FILENO);  // closes the pipe's last write end: the reader sees the end
  close(saved);
  reader.join();
  close(fds[0]);

  std::istringstream lines(collected);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    auto object = Json::parse(line);  // throws on a torn line
    EXPECT_EQ(object["pad"], padding);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// A reader that went away: with SIGPIPE ignored, as the helper runs, the
// line's write fails, and the command must learn of it.
TEST(Out, AReaderThatWentAwayIsAnError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  close(fds[1]);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  std::string message;
  try {
    out(Json{{"ok", true}});
  } catch (const HelperError& error) {
    message = error.what();
  }
  sigaction(SIGPIPE, &before, nullptr);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(message, "Could not write to standard output: Broken pipe");
}

}  // namespace
}  // namespace vorn

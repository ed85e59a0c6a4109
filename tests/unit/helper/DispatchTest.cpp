#include "frontend/Dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn {
namespace {

using Kind = CommandLine::Kind;

CommandLine parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/bin/vorn-recorder-helper");
  return parseCommandLine(words);
}

TEST(Usage, IsElevenLinesOf518BytesWithoutAFinalLineFeed) {
  EXPECT_EQ(usage.size(), 518u);
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 10);
  EXPECT_NE(usage.back(), '\n');
}

TEST(Version, IsTheProgramNameAndANumberedVersionOnOneLine) {
  const std::string_view prefix = "vorn-recorder-helper ";
  ASSERT_TRUE(versionLine.starts_with(prefix)) << versionLine;
  const std::string_view number = versionLine.substr(prefix.size());
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789."), std::string_view::npos) << versionLine;
}

TEST(ParseCommandLine, CommandWordsAndTheirArgumentErrors) {
  struct Case {
    std::vector<std::string> words;
    Kind kind;
  };
  const Case cases[] = {
      {{}, Kind::unknown},
      {{""}, Kind::unknown},
      {{"PTY"}, Kind::unknown},
      {{"Help"}, Kind::unknown},
      {{"help"}, Kind::help},
      {{"-h"}, Kind::help},
      {{"--help"}, Kind::help},
      {{"--version"}, Kind::version},
      {{"--version", "extra"}, Kind::version},
      {{"version"}, Kind::unknown},
      {{"-V"}, Kind::unknown},
      {{"--VERSION"}, Kind::unknown},
      {{"perm", "extra"}, Kind::perm},
      {{"request"}, Kind::usageError},
      {{"request", "camera"}, Kind::request},
      {{"sources"}, Kind::sources},
      {{"record"}, Kind::record},
      {{"thumbnail", "display", "1"}, Kind::usageError},
      {{"thumbnail", "display", "-1", "a.png"}, Kind::usageError},
      {{"thumbnail", "display", "4294967296", "a.png"}, Kind::usageError},
      {{"thumbnail", "display", "", "a.png"}, Kind::usageError},
      {{"thumbnail", "display", "+7", "a.png"}, Kind::thumbnail},
      {{"poster", "a.mp4", "abc", "a.png"}, Kind::usageError},
      {{"poster", "a.mp4", "1e3"}, Kind::usageError},
      {{"poster", "a.mp4", " 5", "a.png"}, Kind::usageError},
      {{"transcribe"}, Kind::usageError},
      {{"trim", "a.mp4", "0", "1000"}, Kind::usageError},
      {{"trim", "a.mp4", "x", "1000", "b.mp4"}, Kind::usageError},
      {{"trim", "a.mp4", "0", "1000", "b.mp4"}, Kind::trim},
      {{"wallpaper"}, Kind::usageError},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(parse(c.words).kind, c.kind) << shown;
  }
}

TEST(ParseCommandLine, ThumbnailWidthDefaultsTo640WhenAbsentOrNotAnInteger) {
  EXPECT_EQ(parse({"thumbnail", "window", "42", "/tmp/a.png"}).maxWidth, 640);
  EXPECT_EQ(parse({"thumbnail", "window", "42", "/tmp/a.png", "12px"}).maxWidth, 640);
  EXPECT_EQ(parse({"thumbnail", "window", "42", "/tmp/a.png", ""}).maxWidth, 640);
  auto line = parse({"thumbnail", "window", "4294967295", "/tmp/a.png", "-5"});
  EXPECT_EQ(line.id, 4294967295u);
  EXPECT_EQ(line.text, "window");
  EXPECT_EQ(line.outPath, "/tmp/a.png");
  EXPECT_EQ(line.maxWidth, -5);
}

TEST(ParseCommandLine, WallpaperWidthDefaultsTo3840AndZeroPassesThrough) {
  EXPECT_EQ(parse({"wallpaper", "/tmp/w.jpg"}).maxWidth, 3840);
  EXPECT_EQ(parse({"wallpaper", "/tmp/w.jpg", "0"}).maxWidth, 0);
}

TEST(ParseCommandLine, PosterAndTrimTimesAreDoublesInAnyDecimalForm) {
  EXPECT_EQ(parse({"poster", "a.mp4", "1e3", "a.png"}).ms, 1000.0);
  auto trim = parse({"trim", "in.mp4", "250.5", "-1", "out.mp4"});
  EXPECT_EQ(trim.startMs, 250.5);
  EXPECT_EQ(trim.endMs, -1.0);
  EXPECT_EQ(trim.outPath, "out.mp4");
}

TEST(ParseCommandLine, TranscribeLocaleIsAbsentOrPassedEvenWhenEmpty) {
  EXPECT_FALSE(parse({"transcribe", "a.m4a"}).localeId.has_value());
  EXPECT_EQ(parse({"transcribe", "a.m4a", ""}).localeId, std::optional<std::string>(""));
}

}  // namespace
}  // namespace vorn

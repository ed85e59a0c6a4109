// A take's files on their own: made, finished with a frame count, deleted
// when cancelled, and taken away after a failed start without touching what
// was there before. The movie writer counts what it is given.
#include "media/Take.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CaptureFakes.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::CountingMovieWriter;
using test::MovieLog;

std::string contents(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorn-take-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void makeScreenFile(Take& take) {
    take.makeScreenFile(TakeVideo{64, 48, 1'500'000}, [this](const std::string& path) {
      return std::make_unique<CountingMovieWriter>(movie_, path);
    });
  }
  void makeEventsFile(Take& take) { take.makeEventsFile(clock_, {}); }

  fs::path dir_;
  MovieLog movie_;
  std::shared_ptr<TakeClock> clock_ = std::make_shared<TakeClock>();
};

TEST_F(TakeTest, FinishEndsTheScreenFileWithTheFramesAndNamesTheFilesKept) {
  Take take(dir_ / "take", 30);
  makeScreenFile(take);
  makeEventsFile(take);
  take.start([] {});
  ASSERT_TRUE(take.screenTrack());
  take.closeEvents();
  EXPECT_EQ(take.finish(4, [](const std::string&) {}).dump(), R"({"screen":"screen.mp4","events":"events.jsonl"})");
  EXPECT_EQ(movie_.frameTimes.size(), 4u);  // black, since no picture came
  EXPECT_EQ(movie_.sessionEnd, (MediaTime{4, 30}));
  EXPECT_TRUE(fs::exists(dir_ / "take" / "screen.mp4"));
  EXPECT_TRUE(fs::exists(dir_ / "take" / "events.jsonl"));
}

TEST_F(TakeTest, CancelDeletesTheFilesAndKeepsTheDirectory) {
  Take take(dir_ / "take", 30);
  makeScreenFile(take);
  makeEventsFile(take);
  take.start([] {});
  take.closeEvents();
  take.cancel();
  EXPECT_FALSE(fs::exists(dir_ / "take" / "screen.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "take" / "events.jsonl"));
  EXPECT_TRUE(fs::is_directory(dir_ / "take"));
}

TEST_F(TakeTest, AFailedStartTakesAwayOnlyWhatItMade) {
  const fs::path a = dir_ / "a";
  const fs::path b = a / "b";  // the take directory
  struct Case {
    std::string name;
    std::function<void()> before;      // what is there before the take
    bool screen, events;               // the files the take made before it failed
    std::function<void()> meanwhile;   // what someone else puts there meanwhile
    std::vector<fs::path> kept, gone;  // afterwards
  } cases[] = {
      {"nothing was there", [] {}, true, true, [] {}, {dir_}, {a}},
      {"only the files were made by the take", [&] { fs::create_directories(b); }, true, true, [] {}, {b},
       {b / "screen.mp4", b / "events.jsonl"}},
      {"the outer directory was there", [&] { fs::create_directories(a); }, true, true, [] {}, {a}, {b}},
      {"an earlier take's log, not replaced yet",
       [&] {
         fs::create_directories(b);
         std::ofstream(b / "events.jsonl") << "an earlier take\n";
       },
       true, false, [] {}, {b / "events.jsonl"}, {b / "screen.mp4"}},
      {"an earlier take's log, replaced",
       [&] {
         fs::create_directories(b);
         std::ofstream(b / "events.jsonl") << "an earlier take\n";
         std::ofstream(b / "notes.txt") << "mine\n";
       },
       true, true, [] {}, {b / "notes.txt"}, {b / "events.jsonl", b / "screen.mp4"}},
      {"a made directory that got another file", [] {}, true, true,
       [&] { std::ofstream(a / "other.txt") << "theirs\n"; }, {a / "other.txt"}, {b}},
      {"the directories alone", [] {}, false, false, [] {}, {dir_}, {a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(a);
    c.before();
    {
      Take take(b, 30);
      if (c.screen) makeScreenFile(take);
      if (c.events) makeEventsFile(take);
      c.meanwhile();
      take.cancelStart();
    }
    for (const auto& path : c.kept) EXPECT_TRUE(fs::exists(path)) << path;
    for (const auto& path : c.gone) EXPECT_FALSE(fs::exists(path)) << path;
    if (!c.events && fs::exists(b / "events.jsonl")) {
      EXPECT_EQ(contents(b / "events.jsonl"), "an earlier take\n");
    }
  }
}

TEST_F(TakeTest, ADirectoryThatCannotBeMadeIsTheSystemsError) {
  std::ofstream(dir_ / "file") << "in the way\n";
  EXPECT_THROW(Take(dir_ / "file" / "take", 30), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(dir_ / "file" / "take"));
}

}  // namespace
}  // namespace vorn

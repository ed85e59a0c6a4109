#include "vorn/core/Trim.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vorn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Trim, Window) {
  struct Case {
    double duration, startMs, endMs;
    std::optional<TrimWindow> want;
  };
  const Case cases[] = {
      {60, 10000, 20000, TrimWindow{10, 20, 300}},
      {60, 0, 1250, TrimWindow{0, 1.25, 38}},  // 37.5 frames round up
      {60, 1000, 1500, TrimWindow{1, 1.5, 15}},  // exactly half a second
      {60, 1000, 1499, std::nullopt},
      {60, -500, 1000, TrimWindow{0, 1, 30}},
      {12, 11000, 99000, TrimWindow{11, 12, 30}},  // end cut to the duration
      {12, 13000, 20000, std::nullopt},            // start past the end
      {12, kNaN, 1000, TrimWindow{0, 1, 30}},
      {12, 1000, kNaN, TrimWindow{1, 12, 330}},
      {kNaN, 0, 1000, std::nullopt},
      {12, 0, -1000, std::nullopt},
      {kInf, 0, kInf, std::nullopt},
      {60, 0, 1016.6, TrimWindow{0, 1.0166, 30}},  // 30.498 frames round down
  };
  for (const auto& c : cases) {
    const auto got = trimWindow(c.duration, c.startMs, c.endMs);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.startMs << ".." << c.endMs;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->start, c.want->start) << c.startMs << ".." << c.endMs;
    EXPECT_DOUBLE_EQ(got->end, c.want->end) << c.startMs << ".." << c.endMs;
    EXPECT_EQ(got->frames, c.want->frames) << c.startMs << ".." << c.endMs;
  }
}

TEST(Trim, DurationMs) {
  EXPECT_EQ(trimDurationMs(300), 10000);
  EXPECT_EQ(trimDurationMs(38), 1267);
  EXPECT_EQ(trimDurationMs(15), 500);
  EXPECT_EQ(trimDurationMs(1), 33);
  EXPECT_EQ(trimDurationMs(0), 0);
}

TEST(Trim, TooShortMessage) {
  EXPECT_EQ(trimTooShortMessage(12.3456),
            "A trim must keep at least 500 ms inside the recording (12345 ms long).");
  EXPECT_EQ(trimTooShortMessage(0.25),
            "A trim must keep at least 500 ms inside the recording (250 ms long).");
  EXPECT_EQ(trimTooShortMessage(kNaN),
            "A trim must keep at least 500 ms inside the recording (0 ms long).");
}

TEST(Trim, Bitrate) {
  struct Case {
    int64_t w, h;
    std::string_view path;
    int64_t want;
  };
  const Case cases[] = {
      {1280, 720, "/takes/1/camera.mp4", 2'500'000},
      {640, 480, "camera.mp4", 2'500'000},
      {1280, 720, "/takes/1/screen.mp4", 2'211'840},
      {1280, 720, "/takes/1/camera.mp4.bak", 2'211'840},
      {1920, 1080, "/takes/1/camera.mp4", 4'976'640},
      {1281, 720, "/takes/1/camera.mp4", 2'213'568},
      {640, 480, "/takes/1/screen.mp4", 1'500'000},
      {3024, 1964, "/takes/1/screen.mp4", 7'000'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trimBitrate(c.w, c.h, c.path), c.want) << c.w << "x" << c.h << " " << c.path;
}

}  // namespace
}  // namespace vorn

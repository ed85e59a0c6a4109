#pragma once
// Arithmetic of cutting a recording to a time range: the kept window and its
// frame count, the result's length, and the bitrate it is encoded at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

/// A trimmed movie is always written at this constant frame rate.
inline constexpr int64_t trimFps = 30;

struct TrimWindow {
  double start = 0;    // seconds into the input
  double end = 0;      // seconds into the input
  int64_t frames = 0;  // video frames of the output, at trimFps
  bool operator==(const TrimWindow&) const = default;
};

/// The part of a recording of `durationS` seconds kept by a trim from
/// `startMs` to `endMs`: a start before 0 (or not a number) starts at 0, an
/// end past the recording ends with it. Absent when less than half a second
/// would be kept.
std::optional<TrimWindow> trimWindow(double durationS, double startMs, double endMs);

/// The refusal of a window that is too short, naming the recording's length.
std::string trimTooShortMessage(double durationS);

/// Length of the trimmed movie in whole milliseconds, from its frame count.
int64_t trimDurationMs(int64_t frames);

/// Average bitrate of a trimmed video track of `width` x `height` pixels cut
/// from `inputPath`: camera pictures up to 720p get a fixed rate, everything
/// else the screen rule at the trim's frame rate.
int64_t trimBitrate(int64_t width, int64_t height, std::string_view inputPath);

}  // namespace vorn

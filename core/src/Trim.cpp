#include "vorn/core/Trim.hpp"

#include <cmath>

#include "vorn/core/Rounding.hpp"
#include "vorn/core/VideoSettings.hpp"

namespace vorn {

namespace {
/// Shortest part of a recording worth keeping.
constexpr double kMinimumLengthS = 0.5;
}  // namespace

std::optional<TrimWindow> trimWindow(double durationS, double startMs, double endMs) {
  double start = startMs / 1000.0;
  if (!(start >= 0)) start = 0;
  // The smaller of the two, the duration winning unless the end is below it
  // (an end that is not a number keeps the whole rest of the recording).
  const double requestedEnd = endMs / 1000.0;
  const double end = requestedEnd < durationS ? requestedEnd : durationS;
  const double length = end - start;
  // A length that is not finite would have no frame count.
  if (!(length >= kMinimumLengthS) || !std::isfinite(length)) return std::nullopt;
  const double frames = roundHalfAway(length * static_cast<double>(trimFps));
  return TrimWindow{start, end, static_cast<int64_t>(frames)};
}

std::string trimTooShortMessage(double durationS) {
  const double ms = std::trunc(durationS * 1000.0);
  const int64_t shown = std::isfinite(ms) && std::fabs(ms) < 9.2e18 ? static_cast<int64_t>(ms) : 0;
  return "A trim must keep at least 500 ms inside the recording (" + std::to_string(shown) +
         " ms long).";
}

int64_t trimDurationMs(int64_t frames) {
  return static_cast<int64_t>(
      roundHalfAway(static_cast<double>(frames) * 1000.0 / static_cast<double>(trimFps)));
}

int64_t trimBitrate(int64_t width, int64_t height, std::string_view inputPath) {
  // A take's camera picture is at most 720p of a face: 2.5 Mbit/s keeps it
  // clean, where the screen rule would starve it at small sizes.
  constexpr int64_t cameraBitrate = 2'500'000;
  constexpr int64_t camera720pArea = 1280 * 720;
  int64_t area = 0;
  const bool fits = !__builtin_mul_overflow(width, height, &area) && area <= camera720pArea;
  if (fits && inputPath.ends_with("camera.mp4")) return cameraBitrate;
  return Bitrate::screen(width, height, trimFps);
}

}  // namespace vorn

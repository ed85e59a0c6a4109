#pragma once
// How hard x264 works on a take's video, chosen from measurements with
// bench/writer_encode_rate (the figures and reasons are in
// docs/movies.md, "Movie writer").
#include <optional>
#include <string>

namespace vorn {

struct X264Tuning {
  std::string preset;
  int threads = 0;  ///< 0: x264 decides from the cores this process may use
};

/// The tuning for a picture size and frame rate on the cores this process may
/// use.
X264Tuning x264Tuning(int width, int height, int fps);

/// Makes every later writer use `tuning` instead (none: back to the rule).
/// Only the benchmark that compares presets calls this.
void overrideX264Tuning(std::optional<X264Tuning> tuning);

}  // namespace vorn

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
  /// Threads on slices of one frame for a real-time input; 0: one per core.
  int sliceThreads = 0;
  /// x264 parameters a real-time input adds to the preset ("key=value:..."),
  /// measured one by one against the preset's own (EncoderTuning.cpp).
  std::string realTimeParams;
};

/// The tuning for a picture size and frame rate on the cores this process may
/// use.
X264Tuning x264Tuning(int width, int height, int fps);

/// Makes every later writer use `tuning` instead (none: back to the rule).
/// Only the benchmark that compares presets calls this.
void overrideX264Tuning(std::optional<X264Tuning> tuning);

}  // namespace vorn

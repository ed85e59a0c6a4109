#pragma once
// How hard x264 works on a take's video, chosen from measurements with
// bench/writer_encode_rate (the figures and reasons are in
// docs/movies.md, "Movie writer").
#include <optional>
#include <string>
#include <vector>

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

/// One step down x264's analysis effort while a take runs, as limits on the
/// take's own tuning (a setting already lower stays as it is). Every step
/// keeps the sequence and picture parameter sets as they are: it changes
/// only how x264 searches, never what the stream may use.
struct X264EffortStep {
  int motionSearch;    ///< highest motion search, x264's numbering (0 diamond, 1 hexagon, …)
  int motionRange;     ///< farthest motion search in pixels
  int subpelRefine;    ///< highest sub-pixel refinement; never below 1 (x264 cannot leave 0 again)
  bool subPartitions;  ///< inter partitions smaller than 16×16
  bool intra4x4;       ///< 4×4 intra prediction (8×8 stays: the picture parameter set allows it)
};

/// The steps below the take's tuning, each taking more work away than the
/// one before it, in the direction of x264's faster presets.
const std::vector<X264EffortStep>& x264EffortLadder();

/// Makes every later writer use `tuning` instead (none: back to the rule).
/// Only the benchmark that compares presets calls this.
void overrideX264Tuning(std::optional<X264Tuning> tuning);

}  // namespace vorn

#include "video/EncoderTuning.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vorn {

namespace {

std::mutex overrideLock;
std::optional<X264Tuning> overridden;  // guarded by overrideLock

// Chosen from bench/writer_encode_rate on a scrolling page (every frame new,
// the costly case of a screen take); figures in docs/movies.md.
// x264 may take about half of the cores it is given, leaving the rest to
// capture, conversion, the camera's writer and the applications being
// recorded. CPU per pixel at worst: veryfast 21 ns, superfast 15 ns,
// ultrafast 12 ns, so a preset fits while pixels per second per core stay
// under 0.5 s / its cost. veryfast also runs part of its analysis on one
// thread and topped out at 150 to 230 megapixels per second however many
// cores it had; 100 keeps it at 1.5 times real time.
constexpr double kVeryfastMaxPixelsPerCore = 24e6;   // per second
constexpr double kVeryfastMaxPixels = 100e6;         // per second, any core count
constexpr double kSuperfastMaxPixelsPerCore = 32e6;  // per second
// A real-time frame is cut into one slice per thread, and fewer slices cost
// less: on the 8-core build machine x264 spent 10 to 15 % less CPU on 2
// slices than on 4, and 25 % less than on 8 (less waiting between rows, no
// sibling threads sharing a core). One slice encoded about 100 million
// pixels a second at superfast or veryfast (1920x1080 at 30 fps: 3.3 times
// real time on 2 slices; 2880x1800: 1.4 times on 2, 2 times on 4), so each
// is given half that; at least 2 (a 2-core machine keeps both), at most
// half the cores, as the presets assume. x264's slice threading itself costs
// quality: on a lossless capture of the benchmark's scrolling text, 2 slices
// on 2 threads gave 0.6 dB less than one slice on one thread, and 2 slices
// on one thread as much as one slice, for about the same CPU. The threads
// stay: one thread gets half the CPU time of two on a busy machine, where
// the take must keep its frames, and frame threads hold a frame inside
// x264, which repeats cannot follow. One thread up to 1080p30 was tried on
// a quiet machine: the same lossless captures gained 0.13 dB on scrolling
// text and nothing on the test card, x264 took a tenth less CPU, but beside
// two other x264 encodes and two busy loops per core the take showed 61 to
// 106 new pictures where a lossless grab showed 66 to 126 (holds up to 11
// frames) in 4 of 4 takes, and once fell behind with no busy loops at all;
// on 2 slice threads 4 of 4 kept up. Most of the loss is the rate control's
// cost estimate, which x264 cuts into slices too: made on one thread
// (lookahead-threads=1) it gave back 0.4 dB, but then x264's output
// differed from one run to the next on the same pictures, so it is not
// used.
constexpr double kPixelsPerSlice = 50e6;  // per second
constexpr int kMinSliceThreads = 2;
// veryfast's own analysis for a take, measured one parameter at a time on
// lossless captures of the benchmark's scenes (bench/record_vs_ffmpeg.sh),
// each encoded as a take is (2 slices, no lookahead), CPU against PSNR over
// RGB. Its hexagon motion search loses scrolled text: the uneven
// multi-hexagon search (umh) found it, +1.9 dB on scrolling text and
// +0.1 dB on the test card for 8 to 10 % more of x264's CPU (0.53 -> 0.58
// and 0.42 -> 0.45 CPU-s/s; ffmpeg at x264's default preset takes 1.2 to
// 1.3 on either, at 1 dB less and 0.3 dB more). Bought elsewhere for too much:
// trellis +0.6 and +0.1 dB for 12 % more CPU; subme 4 +0.6 and +0.1 dB for
// 40 %; a finer chroma quantiser no gain over RGB; a diamond search or no
// adaptive quantisation -3 and -0.4 dB on text for 7 % less. veryfast's
// two rounds of quarter-pixel refinement stay: one round took a fifth off
// x264's CPU but cost scrolling coloured text 1 to 3 dB. No gain either, in
// mean PSNR per frame on the scrolling text (with and without pauses) and
// the test card: psy-rd off (veryfast's sub-pixel refinement does not use
// it), aq-mode 2 or 3 (within 0.2 dB), ipratio 1.2 (-0.2 dB), no DCT
// decimation (-0.4 dB), a smaller inter dead zone (-0.3 dB), no fast P-skip
// (0 dB for 75 % more CPU); qcomp 1 (one quantiser whatever the complexity)
// gave +1.6 dB on text that pauses but -1 dB on a steady scroll, and left
// the refinements of a still picture coarser (the quantiser they are offset
// from rises).
constexpr const char* kVeryfastRealTime = "me=umh";

int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace

X264Tuning x264Tuning(int width, int height, int fps) {
  {
    std::lock_guard<std::mutex> guard(overrideLock);
    if (overridden) return *overridden;
  }
  const int cores = usableCores();
  const double pixels = static_cast<double>(width) * height * fps;
  const double perCore = pixels / cores;
  const int wanted = static_cast<int>(std::ceil(pixels / kPixelsPerSlice));
  const int fewest = std::min(cores, kMinSliceThreads);
  const int slices = std::clamp(wanted, fewest, std::max(fewest, cores / 2));
  if (perCore <= kVeryfastMaxPixelsPerCore && pixels <= kVeryfastMaxPixels)
    return {"veryfast", 0, slices, kVeryfastRealTime};
  if (perCore <= kSuperfastMaxPixelsPerCore) return {"superfast", 0, slices, {}};
  return {"ultrafast", 0, slices, {}};
}

const std::vector<X264EffortStep>& x264EffortLadder() {
  // veryfast searches on a hexagon with two rounds of sub-pixel refinement
  // and 8×8 inter partitions; superfast on a diamond, one round, 16×16 inter
  // partitions only; ultrafast tries no 4×4 intra either. A step that leaves
  // a preset as it is is no step for it (the writer skips it).
  static const std::vector<X264EffortStep> ladder = {
      {0, 16, 2, true, true},
      {0, 16, 2, false, true},
      {0, 16, 1, false, true},
      {0, 16, 1, false, false},
  };
  return ladder;
}

void overrideX264Tuning(std::optional<X264Tuning> tuning) {
  std::lock_guard<std::mutex> guard(overrideLock);
  overridden = std::move(tuning);
}

}  // namespace vorn

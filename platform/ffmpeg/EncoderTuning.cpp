#include "ffmpeg/EncoderTuning.hpp"

#include <sched.h>
#include <unistd.h>

#include <mutex>

namespace vorn {

namespace {

std::mutex overrideLock;
std::optional<X264Tuning> overridden;  // guarded by overrideLock

// Measured with bench/writer_encode_rate on a scrolling page (every frame new,
// the costly case of a screen take): the preset must encode at 1.5 times real
// time or more, so that capture, conversion and the camera's writer keep
// their share, and x264 may use about half of the cores it is given.
//
// veryfast costs about 17 ns of CPU per pixel and tops out near 200 megapixels
// per second however many cores it has (its lookahead runs on one thread);
// superfast costs about 12 ns and ultrafast about 10 ns.
constexpr double kVeryfastMaxPixelsPerCore = 16e6;   // per second
constexpr double kVeryfastMaxPixels = 125e6;         // per second, any core count
constexpr double kSuperfastMaxPixelsPerCore = 40e6;  // per second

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
  const double pixels = static_cast<double>(width) * height * fps;
  const double perCore = pixels / usableCores();
  if (perCore <= kVeryfastMaxPixelsPerCore && pixels <= kVeryfastMaxPixels) return {"veryfast", 0};
  if (perCore <= kSuperfastMaxPixelsPerCore) return {"superfast", 0};
  return {"ultrafast", 0};
}

void overrideX264Tuning(std::optional<X264Tuning> tuning) {
  std::lock_guard<std::mutex> guard(overrideLock);
  overridden = std::move(tuning);
}

}  // namespace vorn

#include "video/EncoderTuning.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace vorn {
namespace {

TEST(X264Tuning, PresetFollowsThePixelRatePerUsableCore) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  struct Case {
    int w, h, fps, cores;
    const char* preset;
    int slices;  // of a real-time frame
  };
  const Case cases[] = {
      {1920, 1080, 30, 1, "ultrafast", 1}, {1920, 1080, 30, 2, "superfast", 2}, {1920, 1080, 30, 3, "veryfast", 2},
      {1920, 1080, 30, 4, "veryfast", 2},  {1920, 1080, 30, 8, "veryfast", 2},  {1920, 1080, 60, 8, "superfast", 3},
      {2880, 1800, 30, 2, "ultrafast", 2}, {2880, 1800, 30, 4, "ultrafast", 2}, {2880, 1800, 30, 8, "superfast", 4},
      {1280, 720, 30, 2, "veryfast", 2},   {2880, 1800, 60, 16, "superfast", 7}, {3840, 2160, 60, 16, "superfast", 8},
  };
  for (const auto& c : cases) {
    if (CPU_COUNT(&all) < c.cores) continue;  // not on this machine
    // The rule reads the calling thread's cores: ask from a thread limited to c.cores.
    X264Tuning got;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < c.cores; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &some);
          ++taken;
        }
      sched_setaffinity(0, sizeof some, &some);
      got = x264Tuning(c.w, c.h, c.fps);
    }).join();
    EXPECT_EQ(got.preset, c.preset) << c.w << "x" << c.h << "@" << c.fps << " on " << c.cores;
    EXPECT_EQ(got.threads, 0);
    EXPECT_EQ(got.sliceThreads, c.slices) << c.cores << " cores";
  }
}

}  // namespace
}  // namespace vorn

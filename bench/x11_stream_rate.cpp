// What the X11 capture stream alone costs: it streams the main display of
// $DISPLAY for a while and prints the pictures it delivered, the ticks that
// were idle, the CPU time and the peak memory of this process, per second.
// Run it inside a desktop where something moves (or nothing does), e.g.
// bench/record_vs_ffmpeg.sh, which sets both scenes up.
//
// usage: x11_stream_rate [--seconds S] [--fps N] [--size WxH]
//        x11_stream_rate --preset [--fps N] [--size WxH]   (prints the x264 preset a take of that size uses)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ProcessUsage.hpp"
#include "ScreenCaptureService.hpp"
#include "video/EncoderTuning.hpp"

using namespace vorn;
using vorn::bench::cpuSeconds;
using vorn::bench::peakKiB;

int main(int argc, char** argv) {
  double seconds = 20;
  int fps = 30, width = 1920, height = 1080;
  bool presetOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--preset")) {
      presetOnly = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::stod(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--fps")) fps = std::stoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%dx%d", &width, &height);
    ++i;
  }
  if (presetOnly) {
    std::printf("%s\n", x264Tuning(width, height, fps).preset.c_str());
    return 0;
  }
  try {
    auto content = screenCaptureService().shareableContent(false, false);
    if (content.displays.empty()) throw std::runtime_error("no display");
    StreamConfiguration config;
    config.width = width;
    config.height = height;
    config.minimumFrameIntervalNs = 1'000'000'000 / (2 * fps);
    std::atomic<long> complete{0}, idle{0};
    std::atomic<bool> stopped{false};
    auto stream = screenCaptureService().makeStream(ContentFilter::displayExcludingWindows(content.displays.front()),
                                                    config, [&](const std::exception_ptr&) { stopped = true; });
    stream->addScreenOutput([&](const ScreenFrame& f) { (f.status == FrameStatus::complete ? complete : idle)++; },
                            nullptr);
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    stream->start();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stream->stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    std::printf("stream %dx%d at up to %d pictures/s for %.1f s%s\n", width, height, 2 * fps, wall,
                stopped ? " (stopped with an error)" : "");
    std::printf("  start         %.1f ms\n", std::chrono::duration<double, std::milli>(started - t0).count());
    std::printf("  pictures/s    %.1f complete, %.1f idle\n", static_cast<double>(complete) / wall,
                static_cast<double>(idle) / wall);
    std::printf("  cpu s/s       %.3f\n", cpu / wall);
    std::printf("  peak memory   %.1f MB\n", static_cast<double>(peakKiB()) / 1024);
    return stopped ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "x11_stream_rate: %s\n", e.what());
    return 1;
  }
}

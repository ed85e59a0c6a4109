// How fast the take writer encodes screen video: for each picture size and
// each number of cores, the frames per second it writes when every frame is a
// new picture of a scrolling page (the costly case of a screen recording),
// against the 30 fps it must sustain, and how long `finish` then takes to
// close the file (for a 10-minute take: --seconds 600). Other scenes: "flip", a flat colour
// that changes every frame with a moving bar (record_vs_ffmpeg's moving
// screen); "still", the page standing still; "flat", a still flat window on a
// flat background (record_vs_ffmpeg's still screen).
//
// usage: writer_encode_rate [--seconds S] [--cores 2,8] [--sizes 1920x1080,2880x1800]
//                           [--presets ultrafast,superfast,veryfast] [--threads N]
//                           [--scene scroll|flip|still|flat]
// Without --presets the writer's own tuning rule is measured.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MediaModule.hpp"
#include "ProcessUsage.hpp"
#include "video/EncoderTuning.hpp"
#include "media/TakeWriter.hpp"
#include "vorn/core/VideoSettings.hpp"

using namespace vorn;
using vorn::bench::cpuSeconds;
using vorn::bench::peakKiB;

namespace {

constexpr int kFps = 30;

std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, by);)
    if (!item.empty()) out.push_back(item);
  return out;
}

/// A page twice the picture's height of text-like marks: dark strokes of
/// random widths on light lines, a few coloured blocks. Frame f shows rows
/// from 6·f on, so every frame differs from the one before as a scrolled
/// page does.
struct Page {
  int width, height, rows;
  std::vector<uint8_t> luma, chroma;
  Page(int w, int h) : width(w), height(h), rows(2 * h), luma(static_cast<size_t>(w) * rows, 235),
                       chroma(static_cast<size_t>(w) * (rows / 2), 128) {
    std::mt19937 random(7);
    for (int line = 0; line + 20 < rows; line += 22) {
      for (int x = 8; x < w - 40;) {
        int word = 10 + static_cast<int>(random() % 60);
        for (int y = line + 4; y < line + 18; ++y)
          for (int i = 0; i < word && x + i < w; ++i)
            if (random() % 3 != 0) luma[static_cast<size_t>(y) * w + x + i] = static_cast<uint8_t>(16 + random() % 40);
        x += word + 8;
      }
      if (random() % 9 == 0) {
        int bx = static_cast<int>(random() % static_cast<unsigned>(w / 2)) & ~1;
        for (int y = line / 2; y < line / 2 + 10 && y < rows / 2; ++y)
          for (int x = bx; x < bx + 200 && x + 1 < w; x += 2) {
            chroma[static_cast<size_t>(y) * w + x] = 90;
            chroma[static_cast<size_t>(y) * w + x + 1] = 200;
          }
      }
    }
  }
  PictureView frame(int f) const {
    int offset = (6 * f) % height & ~1;
    return PictureView(width, height,
                       {PicturePlane{luma.data() + static_cast<size_t>(offset) * width, width, height},
                        PicturePlane{chroma.data() + static_cast<size_t>(offset / 2) * width, width, height / 2}});
  }
};

/// A flat colour that changes every frame with a bar that moves 8 pixels a
/// frame, or a still flat window on a flat background.
struct Flat {
  int width, height;
  std::vector<uint8_t> luma, chroma;
  Flat(int w, int h)
      : width(w), height(h), luma(static_cast<size_t>(w) * h), chroma(static_cast<size_t>(w) * (h / 2)) {}
  PictureView view() const {
    return PictureView(width, height,
                       {PicturePlane{luma.data(), width, height}, PicturePlane{chroma.data(), width, height / 2}});
  }
  PictureView flip(int f) {
    static const uint8_t colours[3][3] = {{82, 102, 195}, {60, 188, 108}, {135, 89, 85}};  // Y Cb Cr
    const uint8_t* c = colours[f % 3];
    std::fill(luma.begin(), luma.end(), c[0]);
    for (size_t i = 0; i + 1 < chroma.size(); i += 2) chroma[i] = c[1], chroma[i + 1] = c[2];
    const int x0 = (f * 8) % width;
    for (int y = 0; y < height; ++y)
      for (int x = x0; x < x0 + 8 && x < width; ++x)
        luma[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(255 - c[0]);
    return view();
  }
  PictureView still() {
    std::fill(luma.begin(), luma.end(), 40);
    std::fill(chroma.begin(), chroma.end(), 128);
    for (int y = 200; y < 800 && y < height; ++y)
      for (int x = 200; x < 1000 && x < width; ++x) luma[static_cast<size_t>(y) * width + x] = 82;
    return view();
  }
};

cpu_set_t allowed;  // the cores the bench was started with

bool useCores(int cores) {
  const cpu_set_t& all = allowed;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  int taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &chosen);
      ++taken;
    }
  return taken == cores && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::vector<std::string> cores = {"2", "8"}, sizes = {"1920x1080", "2880x1800"}, presets;
  int threads = 0;
  std::string scene = "scroll";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--seconds") seconds = std::stod(value);
    else if (key == "--cores") cores = split(value, ',');
    else if (key == "--sizes") sizes = split(value, ',');
    else if (key == "--presets") presets = split(value, ',');
    else if (key == "--threads") threads = std::stoi(value);
    else if (key == "--scene") scene = value;
  }
  if (presets.empty()) presets.push_back("");  // the writer's own rule
  const auto dir = std::filesystem::temp_directory_path() / ("vorn-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const int frames = static_cast<int>(seconds * kFps);
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  const long online = CPU_COUNT(&allowed);
  std::printf("%-10s %-10s %5s %7s %9s %9s %8s %9s %7s %8s\n", "size", "preset", "cores", "threads", "fps", "realtime",
              "cpu/s", "MB/min", "peakMB", "finishS");
  for (const auto& size : sizes) {
    const auto wh = split(size, 'x');
    const int w = std::stoi(wh.at(0)), h = std::stoi(wh.at(1));
    const Page page(w, h);
    Flat flat(w, h);
    for (const auto& coreText : cores) {
      const int n = std::stoi(coreText);
      if (n > online || !useCores(n)) {
        std::printf("%-10s %-10s %5d  (not available: %ld cores to use)\n", size.c_str(), "-", n, online);
        continue;
      }
      for (const auto& preset : presets) {
        // Each run in a child of its own, so that its peak memory is its own.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child > 0) {
          int status = 0;
          waitpid(child, &status, 0);
          continue;
        }
        if (!preset.empty()) overrideMovieEncoderTuning(X264Tuning{preset, threads, threads, {}});
        const X264Tuning used = x264Tuning(w, h, kFps);
        const std::string shown = preset.empty() ? used.preset + "*" : preset;
        const auto path = (dir / ("bench-" + std::to_string(getpid()) + ".mp4")).string();
        const double cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        double finishS = 0;
        {
          TakeWriter writer(path, TakeVideo{w, h, Bitrate::screen(w, h, kFps)}, kFps, {});
          writer.start();
          for (int f = 0; f < frames; ++f) {
            if (scene == "scroll" || (scene == "still" && f == 0)) writer.video()->offer(page.frame(f));
            else if (scene == "flip") writer.video()->offer(flat.flip(f));
            else if (scene == "flat" && f == 0) writer.video()->offer(flat.still());
            writer.pump(f + 1);
            (void)writer.hasSamples();  // waits until the frame is handed to the encoder
          }
          const auto f0 = std::chrono::steady_clock::now();
          writer.finish(frames, kFps);
          finishS = std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpuSeconds() - cpu0;
        const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
        std::filesystem::remove(path);
        std::printf("%-10s %-10s %5d %7d %9.1f %8.2fx %8.2f %9.1f %7ld %8.3f\n", size.c_str(), shown.c_str(), n,
                    used.sliceThreads, frames / wall, frames / wall / kFps, cpu / seconds, mb / seconds * 60,
                    peakKiB() / 1024, finishS);
        std::fflush(stdout);
        _exit(0);
      }
      sched_setaffinity(0, sizeof allowed, &allowed);
    }
  }
  std::filesystem::remove_all(dir);
  std::printf("fps: frames written per second of wall time; realtime: fps / %d; cpu/s: CPU seconds per second of "
              "video; threads: x264's slices of a frame, 0 is one per core; peakMB: peak resident memory; finishS: wall "
              "seconds of the writer's finish (the last frames, the index, the file closed); *: the writer's own "
              "choice\n",
              kFps);
  return 0;
}

// What reading a camera costs: it opens the camera with the given id, reads
// it for a while into a small pool of NV12 buffers (as the camera track
// lends them), and prints the pictures delivered and dropped, the CPU time
// and the peak memory of this process, per second. bench/camera_rate.sh runs
// it against the tests' camera on the headless desktop.
//
// usage: camera_rate ID [--seconds S] [--size WxH]   (the size delivered; the camera's own by default)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraCapture.hpp"
#include "ProcessUsage.hpp"
#include "vorn/core/Errors.hpp"

using namespace vorn;
using vorn::bench::cpuSeconds;
using vorn::bench::peakKiB;

namespace {

class Nv12Buffer final : public PictureBuffer {
 public:
  Nv12Buffer(int w, int h) : w_(w), h_(h), data_(static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2) {}
  int width() const override { return w_; }
  int height() const override { return h_; }
  int planeCount() const override { return 2; }
  PicturePlane plane(int i) const override {
    return i == 0 ? PicturePlane{data_.data(), w_, h_}
                  : PicturePlane{data_.data() + static_cast<size_t>(w_) * static_cast<size_t>(h_), w_, h_ / 2};
  }
  uint8_t* mutableBase(int i) override { return const_cast<uint8_t*>(plane(i).base); }

 private:
  int w_, h_;
  std::vector<uint8_t> data_;
};

/// Lends buffers of a pool made once; a buffer is free again once nobody else holds it.
class PoolSink final : public CameraPictureSink {
 public:
  PoolSink(int w, int h) {
    for (int i = 0; i < 4; ++i) pool_.push_back(std::make_shared<Nv12Buffer>(w, h));
  }
  PictureRef pictureBuffer() override {
    for (auto& b : pool_)
      if (b.use_count() == 1) return b;
    return nullptr;
  }
  void pictureTaken(PictureRef, uint64_t) override { ++pictures; }
  void cameraFailed(const PlatformError& e) override { std::fprintf(stderr, "camera_rate: %s\n", e.what()); }
  std::atomic<long> pictures{0};

 private:
  std::vector<std::shared_ptr<Nv12Buffer>> pool_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: camera_rate ID [--seconds S] [--size WxH]\n");
    return 2;
  }
  const std::string id = argv[1];
  double seconds = 10;
  int w = 0, h = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%dx%d", &w, &h);
  }
  try {
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto camera = openCamera(id);
    if (!w || !h) {
      w = camera->nativeWidth();
      h = camera->nativeHeight();
    }
    auto sink = std::make_shared<PoolSink>(w, h);
    camera->start(w, h, sink);
    const double openMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double cpu1 = cpuSeconds();
    const long first = sink->pictures;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long got = sink->pictures - first;
    const double cpu = cpuSeconds() - cpu1;
    camera->stop();
    std::printf("camera %s %dx%d from %dx%d: open+start %.0f ms (%.3f CPU s), %.1f pictures/s, %.4f CPU s per second, peak %ld KiB\n",
                id.c_str(), w, h, camera->nativeWidth(), camera->nativeHeight(), openMs, cpu1 - cpu0,
                static_cast<double>(got) / seconds, cpu / seconds, peakKiB());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "camera_rate: %s\n", e.what());
    return 1;
  }
  return 0;
}

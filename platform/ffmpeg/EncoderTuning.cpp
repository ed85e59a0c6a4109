#include "ffmpeg/EncoderTuning.hpp"

#include <mutex>

namespace vorn {

namespace {
std::mutex overrideLock;
std::optional<X264Tuning> overridden;  // guarded by overrideLock
}  // namespace

X264Tuning x264Tuning(int, int, int) {
  {
    std::lock_guard<std::mutex> guard(overrideLock);
    if (overridden) return *overridden;
  }
  return {"veryfast", 0};
}

void overrideX264Tuning(std::optional<X264Tuning> tuning) {
  std::lock_guard<std::mutex> guard(overrideLock);
  overridden = std::move(tuning);
}

}  // namespace vorn

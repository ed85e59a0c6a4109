#include "vorn/core/AudioLevel.hpp"

#include <algorithm>
#include <cmath>

namespace vorn {

double micLevel(const std::vector<double>& channelPowersDb) {
  if (channelPowersDb.empty()) return 0;
  const double loudest = *std::max_element(channelPowersDb.begin(), channelPowersDb.end());
  if (std::isnan(loudest)) return 0;
  return std::clamp((loudest + 50.0) / 50.0, 0.0, 1.0);
}

PowerMeter::PowerMeter(int channels, int sampleRate)
    : channels_(std::clamp(channels, 1, kMaxChannels)),
      sliceFrames_((sampleRate >= 200 ? sampleRate : 48'000) / 200) {}

bool PowerMeter::endSliceIfFull() {
  if (currentFrames_ < sliceFrames_) return false;
  slices_[static_cast<size_t>(next_)] = current_;
  next_ = (next_ + 1) % kSlices;
  completed_ = std::min(completed_ + 1, kSlices);
  current_.fill(0);
  currentFrames_ = 0;
  return true;
}

bool PowerMeter::add(const float* interleaved, int64_t frames) {
  bool moved = false;
  while (frames > 0) {
    const int64_t n = std::min(frames, sliceFrames_ - currentFrames_);
    for (int64_t f = 0; f < n; ++f) {
      for (int c = 0; c < channels_; ++c) {
        const double v = interleaved[f * channels_ + c];
        current_[static_cast<size_t>(c)] += v * v;
      }
    }
    interleaved += n * channels_;
    frames -= n;
    currentFrames_ += n;
    moved = endSliceIfFull() || moved;
  }
  return moved;
}

bool PowerMeter::addSilence(int64_t frames) {
  bool moved = false;
  while (frames > 0) {
    const int64_t n = std::min(frames, sliceFrames_ - currentFrames_);
    frames -= n;
    currentFrames_ += n;
    moved = endSliceIfFull() || moved;
  }
  return moved;
}

std::vector<double> PowerMeter::powersDb() const {
  std::array<double, kMaxChannels> read{};
  const int n = readPowersDb(read.data());
  return std::vector<double>(read.begin(), read.begin() + n);
}

int PowerMeter::readPowersDb(double* powers) const {
  if (completed_ == 0) return 0;
  const double frames = static_cast<double>(completed_) * static_cast<double>(sliceFrames_);
  for (int c = 0; c < channels_; ++c) {
    double sum = 0;
    for (int s = 0; s < completed_; ++s) sum += slices_[static_cast<size_t>(s)][static_cast<size_t>(c)];
    const double meanSquare = sum / frames;
    // RMS in dB is 20·log10(rms), that is 10·log10 of the mean square.
    powers[c] = meanSquare > 0 ? std::max(kSilencePowerDb, 10.0 * std::log10(meanSquare)) : kSilencePowerDb;
  }
  return channels_;
}

void DeliveryWatch::start(uint64_t startNs) {
  lastNs_.store(startNs, std::memory_order_relaxed);
  told_.store(false, std::memory_order_relaxed);
}

void DeliveryWatch::delivered(uint64_t atNs) {
  lastNs_.store(atNs, std::memory_order_relaxed);
  told_.store(false, std::memory_order_relaxed);
}

void DeliveryWatch::ended() { ended_.store(true, std::memory_order_relaxed); }

bool DeliveryWatch::quiet(uint64_t nowNs) const {
  if (ended_.load(std::memory_order_relaxed)) return true;
  const uint64_t last = lastNs_.load(std::memory_order_relaxed);
  return nowNs > last && nowNs - last > kQuietAfterNs;
}

bool DeliveryWatch::stallToTell(uint64_t nowNs) {
  if (ended_.load(std::memory_order_relaxed)) return false;
  const uint64_t last = lastNs_.load(std::memory_order_relaxed);
  if (nowNs <= last || nowNs - last <= stallAfterNs_) return false;
  return !told_.exchange(true, std::memory_order_relaxed);
}

}  // namespace vorn

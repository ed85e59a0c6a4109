#pragma once
// Audio as the capture sources hand it on: interleaved PCM samples with the
// instant of the first one. The samples are shared, so a copy with new timing
// costs no sample copy.
#include <cstdint>
#include <memory>

#include "MediaTime.hpp"

namespace vorn {

enum class SampleFormat { float32, int16 };  // interleaved, native byte order

struct AudioBuffer {
  /// Instant of the first sample; on the host clock as captured, on the
  /// movie's time line once re-timed. Invalid when the source gave none.
  MediaTime presentationTime;
  int sampleRate = 0;  ///< 0 when the source described none
  int channels = 0;
  SampleFormat format = SampleFormat::float32;
  int64_t sampleCount = 0;  ///< samples per channel
  std::shared_ptr<const uint8_t[]> data;

  /// sampleCount / sampleRate, with 48 000 taken when the rate is unknown.
  MediaTime duration() const {
    return {sampleCount, sampleRate > 0 ? sampleRate : 48'000};
  }
  AudioBuffer withPresentationTime(MediaTime time) const {
    AudioBuffer copy = *this;
    copy.presentationTime = time;
    return copy;
  }
};

}  // namespace vorn

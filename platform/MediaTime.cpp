// Media-time arithmetic on FFmpeg's rational helpers, which round and compare
// without overflowing 64 bits.
#include "MediaTime.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>

namespace vorn {

MediaTime MediaTime::convertScale(int32_t toTimescale) const {
  if (!isValid() || toTimescale <= 0) return invalid();
  if (toTimescale == timescale) return *this;
  return {av_rescale_rnd(value, toTimescale, timescale, AV_ROUND_NEAR_INF), toTimescale};
}

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
  int c = av_compare_ts(a.value, AVRational{1, a.timescale}, b.value, AVRational{1, b.timescale});
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  int32_t scale = std::max(a.timescale, b.timescale);
  return {a.convertScale(scale).value + b.convertScale(scale).value, scale};
}

MediaTime operator-(const MediaTime& a, const MediaTime& b) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  int32_t scale = std::max(a.timescale, b.timescale);
  return {a.convertScale(scale).value - b.convertScale(scale).value, scale};
}

}  // namespace vorn

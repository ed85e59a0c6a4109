#pragma once
// A media time: a rational number of seconds (value / timescale), exact as
// long as it stays in one timescale. Host-clock instants are media times in
// timescale 1 000 000 000 (CLOCK_MONOTONIC nanoseconds).
#include <compare>
#include <cstdint>

namespace vorn {

struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;  ///< 0: invalid (a source that stamped nothing)

  static constexpr int32_t nanoseconds = 1'000'000'000;
  static constexpr MediaTime invalid() { return {}; }
  static constexpr MediaTime fromNs(int64_t ns) { return {ns, nanoseconds}; }

  constexpr bool isValid() const { return timescale > 0; }
  /// The same time in another timescale, rounded to the nearest unit with
  /// halves away from zero. Invalid stays invalid.
  MediaTime convertScale(int32_t toTimescale) const;
  /// Nanoseconds, rounded as `convertScale`; 0 for an invalid time.
  int64_t ns() const { return convertScale(nanoseconds).value; }
  double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0; }
};

/// Exact comparison across timescales. Both times must be valid.
std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
bool operator==(const MediaTime& a, const MediaTime& b);
/// Sum and difference in the finer of the two timescales (rounded into it
/// when the other does not divide it). Invalid when either is invalid.
MediaTime operator+(const MediaTime& a, const MediaTime& b);
MediaTime operator-(const MediaTime& a, const MediaTime& b);

}  // namespace vorn

#pragma once
// Rounding to the nearest integer with halves away from zero, done the way the
// host expects it (add just under one half with the value's sign, truncate).
#include <cmath>
#include <cstdint>

namespace vorn {

inline double roundHalfAway(double v) {
  const double half = 0.49999999999999994;
  return std::trunc(v + (v < 0 ? -half : half));
}

/// Largest even integer not above x (for positive x): floor, then drop the
/// remainder modulo 2 with the sign of the number.
inline int64_t evenFloor(double x) {
  auto f = static_cast<int64_t>(std::floor(x));
  return f - f % 2;
}

}  // namespace vorn

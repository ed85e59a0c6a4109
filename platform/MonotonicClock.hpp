#pragma once
// CLOCK_MONOTONIC, the one clock that stamps captured pictures, audio and
// input, and that every take clock counts on.
#include <cstdint>

namespace vorn {

/// Now on CLOCK_MONOTONIC, in nanoseconds.
uint64_t monotonicNowNs();

}  // namespace vorn

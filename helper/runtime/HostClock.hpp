#pragma once
// The host clock: CLOCK_MONOTONIC, the clock that also stamps captured
// pictures and audio. Every instant handed to a take clock is read here.
#include <cstdint>

namespace vorn {

/// Now on the host clock, in nanoseconds.
uint64_t hostNowNs();

}  // namespace vorn

#pragma once
// Test switches of the capture-loss handling, read from the environment.
// The handling itself is part of the Recorder (CaptureLoss.cpp).
#include <cstdint>
#include <optional>

namespace vorn {

/// VORN_TEST_RESTART_FAILS: how many restart attempts of each loss are made
/// to fail. A decimal integer with an optional sign; anything else is 0.
int64_t forcedRestartFailures(const char* setting);

/// VORN_TEST_DROP_STREAM_AT: after how many seconds of the take a stream
/// loss is simulated. The whole text must be a decimal number (no blanks,
/// no unit); none otherwise, and none for infinities and NaN. Negative
/// values simulate the loss at once.
std::optional<double> injectedStreamLossAfter(const char* setting);

}  // namespace vorn

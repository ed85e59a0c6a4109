#include "runtime/HostClock.hpp"

#include <time.h>

namespace vorn {

uint64_t hostNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace vorn

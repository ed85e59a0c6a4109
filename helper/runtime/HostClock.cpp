#include "runtime/HostClock.hpp"
#include "MonotonicClock.hpp"

namespace vorn {

uint64_t hostNowNs() { return monotonicNowNs(); }

}  // namespace vorn

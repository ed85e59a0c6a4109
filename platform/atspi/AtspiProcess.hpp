#pragma once
// The process behind an accessible element. Main thread only, like libatspi.
#include <atspi/atspi.h>

#include <cstdint>

namespace vorn {

/// The process of the element's application, by its bus name, which the
/// bus never gives to another connection; 0 when unknown. Waits at most the
/// accessibility service's call limit.
int32_t processOfApplication(AtspiAccessible* element);

}  // namespace vorn

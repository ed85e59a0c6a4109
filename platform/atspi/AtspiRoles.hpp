#pragma once
// AT-SPI roles in the event log's accessibility role words.
#include <atspi/atspi.h>

#include <string>

namespace vorn {

/// "AXButton" for a push button, "AXTextField" for text and entries, …;
/// "AXUnknown" for every role the log has no word for.
std::string axRole(AtspiRole role);

}  // namespace vorn

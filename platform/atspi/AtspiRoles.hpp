#pragma once
// AT-SPI roles in the event log's accessibility role words.
#include <atspi/atspi.h>

#include <string>

namespace vorn {

/// "AXButton" for a push button, "AXTextField" for text and entries
/// ("AXTextArea" when they are multi-line), …; "AXUnknown" for every role
/// the log has no word for.
std::string axRole(AtspiRole role, bool multiLine = false);

/// Whether the word for `role` depends on the element being multi-line
/// (AT-SPI's state MULTI_LINE): text and entries.
bool roleHasLines(AtspiRole role);

}  // namespace vorn

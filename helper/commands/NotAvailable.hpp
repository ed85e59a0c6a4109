#pragma once
#include <string>

#include "vorn/core/Errors.hpp"

namespace vorn {
/// The honest answer of a command whose handler is not built yet.
[[noreturn]] inline void notAvailableYet(const std::string& command) {
  throw HelperError(command + " is not available yet.");
}
}  // namespace vorn

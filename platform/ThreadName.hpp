#pragma once
// Every thread of the helper has a name, as tools such as top and gdb show it.
#include <string>

namespace vorn {

/// Names the calling thread: `label`, cut to the kernel's 15 bytes.
void nameThisThread(const std::string& label);

}  // namespace vorn

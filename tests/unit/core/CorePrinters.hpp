#pragma once
// How test failures show the core's value types.
#include <ostream>

#include "vorn/core/Sizing.hpp"

namespace vorn {
inline void PrintTo(const PixelSize& s, std::ostream* os) { *os << s.w << "x" << s.h; }
}  // namespace vorn

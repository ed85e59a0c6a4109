#pragma once
// The two channels to the host: JSON lines on standard output, messages on
// standard error.
#include <mutex>
#include <string_view>

#include "vorn/core/Geometry.hpp"
#include "vorn/core/Json.hpp"

namespace vorn {

/// Guards every output line, so that lines from different threads never mix.
std::mutex& stdoutLock();

/// Writes one JSON object as one line on standard output. Ill-formed UTF-8
/// in a key or text goes out as U+FFFD; an object that cannot be serialised
/// at all writes nothing. Throws HelperError when standard output does not
/// take the line: the process ignores SIGPIPE, so a reader that went away
/// is a failed write ("Broken pipe") that fails the command, not a death.
void out(const Json& object);

/// Writes text as it is on standard output under the same lock; throws as
/// `out` does.
void outText(std::string_view text);

/// Serialises the way `out` does: "/" unescaped, keys in insertion order.
/// Empty when the object cannot be serialised.
std::string serialiseLine(const Json& object);

/// A number rounded to two decimals: an integer when whole, else a decimal
/// with at most two fractional digits; 0 for infinities and NaN.
Json num2(double value);

/// {"x", "y", "w", "h"} through num2; width and height never negative.
Json rectJSON(const Rect& rect);

/// Writes a message and its line feed to standard error in one write, its
/// ill-formed UTF-8 as U+FFFD (one per stray byte).
void printErr(std::string_view message);

/// Writes raw bytes to a descriptor, retrying short writes and EINTR.
bool writeAll(int fd, const char* data, size_t size);

/// Ends the process now with the given status, after flushing stdio.
[[noreturn]] void exitProcess(int status);

}  // namespace vorn

#pragma once
// The host steers a running take with one word per line on standard input:
// "pause", "resume", "stop" or "cancel". Closing the input stops the take,
// and so do SIGTERM, SIGINT and SIGHUP. The listener itself is part of the
// Recorder (ControlChannel.cpp); this is its rule for lines.
#include <string>
#include <string_view>

namespace vorn {

/// The line without white space and line breaks at either end (Unicode's
/// White_Space, as the host's own trimming knows it). Blank lines give "".
std::string controlWord(std::string_view line);

/// How a line longer than the line reader's limit is named in the
/// unknown-control message: the control word of its first 64 bytes (cut
/// back to a whole character) followed by "…". `start` is what the reader
/// kept of the line.
std::string tooLongControl(std::string_view start);

}  // namespace vorn

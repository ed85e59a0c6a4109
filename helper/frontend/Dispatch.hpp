#pragma once
// Picks the command by its word, checks its arguments and calls its handler.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

/// The usage text: 518 bytes, no line feed after the last line.
extern const std::string_view usage;

/// Runs the command that `args` names (program path first) and returns the
/// exit status; the caller ends the process with it. For "record" the take
/// goes on after the return: the recorder ends the process itself, and the
/// result is empty.
std::optional<int> runCommand(const std::vector<std::string>& args);

// Whole-text number parsers of the command line.
std::optional<uint32_t> parseUInt32(std::string_view text);  // digits, optional leading "+"
std::optional<int64_t> parseInt64(std::string_view text);    // optional sign, digits
std::optional<double> parseDouble(std::string_view text);    // decimal or exponent form

}  // namespace vorn

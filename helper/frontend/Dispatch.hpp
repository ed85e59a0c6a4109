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

/// The answer to "--version": the program's name and the version the build
/// gives (the project's), no line feed.
extern const std::string_view versionLine;

/// A command line, checked: which handler to call and with what.
struct CommandLine {
  enum class Kind {
    perm, request, sources, thumbnail, record, poster, transcribe, trim, wallpaper,
    help,        // usage on standard output, status 0
    version,     // the version line on standard output, status 0
    usageError,  // a known command with missing or malformed arguments: status 1
    unknown,     // unknown or empty command word: status 2
  };
  Kind kind = Kind::unknown;
  std::string text;     // request: the permission kind; thumbnail: display or window
  uint32_t id = 0;      // thumbnail
  std::string file;     // poster, transcribe, trim
  std::string outPath;  // thumbnail, poster, trim, wallpaper
  double ms = 0, startMs = 0, endMs = 0;
  int64_t maxWidth = 0;                 // thumbnail (640 by default), wallpaper (3840)
  std::optional<std::string> localeId;  // transcribe
};

/// Applies the argument rules and defaults of every command word to `args`
/// (program path first). Arguments beyond those a command reads are ignored.
CommandLine parseCommandLine(const std::vector<std::string>& args);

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

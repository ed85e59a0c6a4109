#include "frontend/Dispatch.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "commands/Commands.hpp"
#include "frontend/Output.hpp"

namespace vorn {

const std::string_view usage =
    "usage: vorn-recorder-helper <command>\n"
    "  perm\n"
    "  request <screen|accessibility|microphone|camera>\n"
    "  sources\n"
    "  thumbnail <display|window> <id> <out.png> [maxWidth]\n"
    "  record            (config JSON as the first stdin line; then pause|resume|stop|cancel lines)\n"
    "  poster <screen.mp4> <ms> <out.png>\n"
    "  transcribe <audio file> [locale]\n"
    "  trim <in.mp4> <startMs> <endMs> <out.mp4>\n"
    "  wallpaper <out.jpg> [maxWidth]\n"
    "  pty <cols> <rows> -- <command> [args...]   (stdin to the terminal, output on stdout, \"cols rows\" lines "
    "on fd 3)";

const std::string_view versionLine = "vorn-recorder-helper " VORN_VERSION;

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<uint32_t> parseUInt32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!allDigits(text)) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<int64_t> parseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!allDigits(text)) return std::nullopt;
  // Accumulate negatively so that INT64_MIN fits.
  int64_t value = 0;
  for (char c : text) {
    int digit = c - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<double> parseDouble(std::string_view text) {
  // strtod would skip leading blanks and read hexadecimal and "nan(…)"; the
  // host's numbers are plain decimal text, whole or in exponent form.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  if (text.find_first_of("xX()") != std::string_view::npos) return std::nullopt;
  std::string copy(text);
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

namespace {

[[noreturn]] void exitWithUsage(int status) {
  std::string text(usage);
  text.push_back('\n');
  writeAll(2, text.data(), text.size());
  exitProcess(status);
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  using Kind = CommandLine::Kind;
  const size_t count = args.size();
  const std::string command = count >= 2 ? args[1] : std::string();
  CommandLine line;
  auto fail = [&] {
    line.kind = Kind::usageError;
    return line;
  };

  if (command == "perm") {
    line.kind = Kind::perm;
  } else if (command == "request") {
    if (count < 3) return fail();
    line.kind = Kind::request;
    line.text = args[2];
  } else if (command == "sources") {
    line.kind = Kind::sources;
  } else if (command == "thumbnail") {
    if (count < 4) return fail();
    auto id = parseUInt32(args[3]);
    if (!id || count < 5) return fail();
    line.kind = Kind::thumbnail;
    line.text = args[2];
    line.id = *id;
    line.outPath = args[4];
    line.maxWidth = 640;
    if (count >= 6)
      if (auto w = parseInt64(args[5])) line.maxWidth = *w;
  } else if (command == "record") {
    line.kind = Kind::record;
  } else if (command == "poster") {
    if (count < 4) return fail();
    auto ms = parseDouble(args[3]);
    if (!ms || count < 5) return fail();
    line.kind = Kind::poster;
    line.file = args[2];
    line.ms = *ms;
    line.outPath = args[4];
  } else if (command == "transcribe") {
    if (count < 3) return fail();
    line.kind = Kind::transcribe;
    line.file = args[2];
    if (count >= 4) line.localeId = args[3];
  } else if (command == "trim") {
    if (count < 4) return fail();
    auto startMs = parseDouble(args[3]);
    if (!startMs || count < 5) return fail();
    auto endMs = parseDouble(args[4]);
    if (!endMs || count < 6) return fail();
    line.kind = Kind::trim;
    line.file = args[2];
    line.startMs = *startMs;
    line.endMs = *endMs;
    line.outPath = args[5];
  } else if (command == "wallpaper") {
    if (count < 3) return fail();
    line.kind = Kind::wallpaper;
    line.outPath = args[2];
    line.maxWidth = 3840;
    if (count >= 4)
      if (auto w = parseInt64(args[3])) line.maxWidth = *w;
  } else if (command == "-h" || command == "--help" || command == "help") {
    line.kind = Kind::help;
  } else if (command == "--version") {
    line.kind = Kind::version;
  }
  return line;
}

std::optional<int> runCommand(const std::vector<std::string>& args) {
  using Kind = CommandLine::Kind;
  const CommandLine line = parseCommandLine(args);
  try {
    switch (line.kind) {
      case Kind::perm:
        out(permissions());
        return 0;
      case Kind::request:
        requestPermission(line.text);
        return 0;
      case Kind::sources:
        listSources();
        return 0;
      case Kind::thumbnail:
        thumbnail(line.text, line.id, line.outPath, line.maxWidth);
        out(Json{{"ok", true}, {"path", line.outPath}});
        return 0;
      case Kind::record:
        record();
        return std::nullopt;
      case Kind::poster:
        poster(line.file, line.ms, line.outPath);
        out(Json{{"ok", true}, {"path", line.outPath}});
        return 0;
      case Kind::transcribe:
        transcribe(line.file, line.localeId);
        return 0;
      case Kind::trim:
        trim(line.file, line.startMs, line.endMs, line.outPath);
        return 0;
      case Kind::wallpaper:
        out(wallpaper(line.outPath, line.maxWidth));
        return 0;
      case Kind::help: {
        std::string text(usage);
        text.push_back('\n');
        outText(text);
        return 0;
      }
      case Kind::version:
        outText(std::string(versionLine) + "\n");
        return 0;
      case Kind::usageError:
        exitWithUsage(1);
      case Kind::unknown:
        exitWithUsage(2);
    }
  } catch (const std::exception& e) {
    printErr(e.what());
    return 1;
  }
  exitWithUsage(2);
}

}  // namespace vorn

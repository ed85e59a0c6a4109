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

[[noreturn]] void usageError(int status) {
  std::string text(usage);
  text.push_back('\n');
  writeAll(2, text.data(), text.size());
  exitProcess(status);
}

}  // namespace

std::optional<int> runCommand(const std::vector<std::string>& args) {
  const size_t count = args.size();
  const std::string command = count >= 2 ? args[1] : std::string();
  auto arg = [&](size_t i) -> const std::string& { return args[i]; };

  try {
    if (command == "perm") {
      out(permissions());
      return 0;
    }
    if (command == "request") {
      if (count < 3) usageError(1);
      requestPermission(arg(2));
      return 0;
    }
    if (command == "sources") {
      listSources();
      return 0;
    }
    if (command == "thumbnail") {
      if (count < 4) usageError(1);
      auto id = parseUInt32(arg(3));
      if (!id || count < 5) usageError(1);
      int64_t maxWidth = 640;
      if (count >= 6)
        if (auto w = parseInt64(arg(5))) maxWidth = *w;
      thumbnail(arg(2), *id, arg(4), maxWidth);
      out(Json{{"ok", true}, {"path", arg(4)}});
      return 0;
    }
    if (command == "record") {
      record();
      return std::nullopt;
    }
    if (command == "poster") {
      if (count < 4) usageError(1);
      auto ms = parseDouble(arg(3));
      if (!ms || count < 5) usageError(1);
      poster(arg(2), *ms, arg(4));
      out(Json{{"ok", true}, {"path", arg(4)}});
      return 0;
    }
    if (command == "transcribe") {
      if (count < 3) usageError(1);
      std::optional<std::string> locale;
      if (count >= 4) locale = arg(3);
      transcribe(arg(2), locale);
      return 0;
    }
    if (command == "trim") {
      if (count < 4) usageError(1);
      auto startMs = parseDouble(arg(3));
      if (!startMs || count < 5) usageError(1);
      auto endMs = parseDouble(arg(4));
      if (!endMs || count < 6) usageError(1);
      trim(arg(2), *startMs, *endMs, arg(5));
      return 0;
    }
    if (command == "wallpaper") {
      if (count < 3) usageError(1);
      int64_t maxWidth = 3840;
      if (count >= 4)
        if (auto w = parseInt64(arg(3))) maxWidth = *w;
      out(wallpaper(arg(2), maxWidth));
      return 0;
    }
    if (command == "-h" || command == "--help" || command == "help") {
      std::string text(usage);
      text.push_back('\n');
      writeAll(1, text.data(), text.size());
      return 0;
    }
  } catch (const std::exception& e) {
    printErr(e.what());
    return 1;
  }
  usageError(2);
}

}  // namespace vorn

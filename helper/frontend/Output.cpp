#include "frontend/Output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vorn/core/Errors.hpp"
#include "vorn/core/Rounding.hpp"
#include "vorn/core/UnicodeText.hpp"

namespace vorn {

std::mutex& stdoutLock() {
  static std::mutex lock;  // thread-safe one-time initialisation
  return lock;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string serialiseLine(const Json& object) {
  try {
    // nlohmann never escapes "/" and never inserts line feeds without indent.
    // Texts from the platform (X11 titles, paths) are bytes that need not be
    // UTF-8; their ill-formed sequences go out as U+FFFD rather than costing
    // the whole line.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception&) {
    return {};
  }
}

namespace {

/// Writes all of `bytes` to standard output, or throws why it could not.
void writeStandardOutput(std::string_view bytes) {
  errno = 0;
  if (writeAll(STDOUT_FILENO, bytes.data(), bytes.size())) return;
  const int error = errno != 0 ? errno : EIO;  // a write of nothing sets none
  throw HelperError(std::string("Could not write to standard output: ") + std::strerror(error));
}

}  // namespace

void out(const Json& object) {
  std::string line = serialiseLine(object);
  if (line.empty()) return;
  std::lock_guard<std::mutex> guard(stdoutLock());
  writeStandardOutput(line);
  writeStandardOutput("\n");
}

void outText(std::string_view text) {
  std::lock_guard<std::mutex> guard(stdoutLock());
  writeStandardOutput(text);
}

Json num2(double value) {
  if (!std::isfinite(value)) return 0;
  double r = roundHalfAway(value * 100) / 100;
  if (r == roundHalfAway(r)) return static_cast<int64_t>(r);  // -0 becomes 0
  // Going through "%.2f" leaves the double nearest to the two-decimal value;
  // the JSON writer prints the shortest text that reads back as it, which is
  // that decimal (0.3, never 0.30000000000000004).
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", r);
  return std::strtod(text, nullptr);
}

Json rectJSON(const Rect& rect) {
  return Json{{"x", num2(rect.x)}, {"y", num2(rect.y)}, {"w", num2(rect.width())}, {"h", num2(rect.height())}};
}

void printErr(std::string_view message) {
  // Messages quote paths and names as given, which need not be UTF-8.
  std::string text = validUtf8(message);
  text.push_back('\n');
  writeAll(STDERR_FILENO, text.data(), text.size());
}

void exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // No static destructors: other threads may still be running their loops.
  ::_exit(status);
}

}  // namespace vorn

#include "runtime/LineReader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorn {

namespace {
/// One pipe buffer page per read: lines are short, and fewer larger reads
/// buy nothing here.
constexpr size_t kChunk = 4096;
}  // namespace

LineReader::LineReader(int fd, size_t longestLine) : fd_(fd), longest_(longestLine) {}

bool LineReader::fill() {
  if (ended_) return false;
  char chunk[kChunk];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    ended_ = true;
    return false;
  }
}

std::optional<std::string> LineReader::next() {
  tooLong_ = false;
  bool skipping = false;  // inside a line that is already too long
  std::string start;      // the first `longest_` bytes of that line
  for (;;) {
    size_t feed = buffer_.find('\n', scanned_);
    if (feed != std::string::npos) {
      tooLong_ = skipping || feed > longest_;
      std::string line = skipping ? std::move(start) : buffer_.substr(0, std::min(feed, longest_));
      buffer_.erase(0, feed + 1);
      scanned_ = 0;
      return line;
    }
    if (!skipping && buffer_.size() > longest_) {
      skipping = true;
      start = buffer_.substr(0, longest_);
    }
    if (skipping) buffer_.clear();
    scanned_ = buffer_.size();
    if (!fill()) {
      scanned_ = 0;
      if (skipping) {
        tooLong_ = true;
        return start;
      }
      if (buffer_.empty()) return std::nullopt;
      std::string line;
      line.swap(buffer_);
      return line;
    }
  }
}

LineReader& standardInputLines() {
  static auto* reader = new LineReader(STDIN_FILENO);  // lives for the process
  return *reader;
}

}  // namespace vorn

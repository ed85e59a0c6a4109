#pragma once
// Lines from a descriptor, read with plain read(2) calls into one buffer that
// the reader keeps: bytes read past a line stay for the next call, so
// several consumers in turn (the record configuration, then the control
// channel) can share one stream without losing input between them.
#include <cstddef>
#include <optional>
#include <string>

namespace vorn {

class LineReader {
 public:
  /// Far above any configuration or control line; it only keeps a host that
  /// never sends a line feed from growing the buffer without end.
  static constexpr size_t kLongestLine = 1 << 20;

  explicit LineReader(int fd, size_t longestLine = kLongestLine);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line without its line feed, or nothing once input has ended
  /// (a read error counts as the end). A last line without a line feed is
  /// still a line. A line longer than the limit is consumed through its
  /// line feed and given as its first `longestLine` bytes, with
  /// `lastWasTooLong` set.
  /// One thread at a time.
  std::optional<std::string> next();
  bool lastWasTooLong() const { return tooLong_; }

 private:
  bool fill();

  int fd_;
  size_t longest_;
  std::string buffer_;  // unread bytes; no line feed before `scanned_`
  size_t scanned_ = 0;
  bool ended_ = false;
  bool tooLong_ = false;
};

/// The process's one reader of standard input.
LineReader& standardInputLines();

}  // namespace vorn

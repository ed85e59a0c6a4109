#pragma once
// A terminal's size in character cells, as the host asks for it: on the `pty`
// command line and in the "cols rows" resize lines.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn {

struct PtySize {
  uint16_t cols = 0;  // 1 to 1000
  uint16_t rows = 0;  // 1 to 1000

  /// "cols rows": two pieces between spaces (U+0020 only, runs of them allowed),
  /// each an optional "+" and decimal digits up to 65535, both within 1 to
  /// 1000. Anything else (tabs, a carriage return, signs, a third piece) is
  /// absent.
  static std::optional<PtySize> parse(std::string_view text);

  friend bool operator==(const PtySize&, const PtySize&) = default;
};

}  // namespace vorn

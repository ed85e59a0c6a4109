#include "vorn/core/PtySize.hpp"

namespace vorn {

namespace {

// Sizes outside this range are no terminal anyone can use: 0 cells makes
// full-screen programs divide by zero, and more than 1000 only comes from a
// garbled line.
constexpr uint32_t kMinCells = 1;
constexpr uint32_t kMaxCells = 1000;

/// An unsigned 16-bit decimal: optional "+", then one or more digits only.
std::optional<uint16_t> parseUInt16(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > UINT16_MAX) return std::nullopt;  // also stops long digit runs early
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<PtySize> PtySize::parse(std::string_view text) {
  std::string_view pieces[2];
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    if (count == 2) return std::nullopt;  // a third piece
    pieces[count++] = text.substr(pos, end - pos);
    pos = end;
  }
  if (count != 2) return std::nullopt;

  auto cols = parseUInt16(pieces[0]);
  auto rows = parseUInt16(pieces[1]);
  if (!cols || !rows) return std::nullopt;
  auto inRange = [](uint16_t v) { return v >= kMinCells && v <= kMaxCells; };
  if (!inRange(*cols) || !inRange(*rows)) return std::nullopt;
  return PtySize{*cols, *rows};
}

}  // namespace vorn

#include "vorn/core/Transcript.hpp"

#include <algorithm>

#include "vorn/core/Rounding.hpp"
#include <utf8proc.h>

#include "vorn/core/UnicodeText.hpp"

namespace vorn {

namespace {

// Speech engines stretch a word over the pause before it; nobody says a
// character in more than 90 ms, plus 150 ms for the word itself.
constexpr int64_t kMsPerCharacter = 90;
constexpr int64_t kMsPerWord = 150;

int64_t rounded(double v) { return static_cast<int64_t>(roundHalfAway(v)); }

/// Whether a character (grapheme cluster of well-formed UTF-8) is white space:
/// its first scalar is.
bool isWhitespaceCharacter(std::string_view character) {
  utf8proc_int32_t scalar = -1;
  if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(character.data()),
                       static_cast<utf8proc_ssize_t>(character.size()), &scalar) <= 0)
    return false;
  return isWhiteSpaceScalar(scalar);
}

}  // namespace

std::vector<Word> words(std::string_view text, int64_t startMs, int64_t endMs) {
  const std::string clean = validUtf8(text);
  struct Piece {
    std::string text;
    int64_t characters;
  };
  std::vector<Piece> pieces;
  bool inPiece = false;
  for (std::string_view c : graphemeClusters(clean)) {
    if (isWhitespaceCharacter(c)) {
      inPiece = false;
      continue;
    }
    if (!inPiece) pieces.push_back({std::string(), 0});
    inPiece = true;
    pieces.back().text.append(c);
    pieces.back().characters += 1;
  }

  std::vector<Word> out;
  if (pieces.size() == 1) out.push_back({std::move(pieces.front().text), startMs, endMs});
  if (pieces.size() < 2) return out;

  int64_t total = 0;
  for (const Piece& p : pieces) total += p.characters;
  const double span = static_cast<double>(endMs) - static_cast<double>(startMs);
  const double divisor = static_cast<double>(std::max<int64_t>(total, 1));
  double cursor = static_cast<double>(startMs);
  out.reserve(pieces.size());
  for (Piece& p : pieces) {
    const int64_t start = rounded(cursor);
    cursor += static_cast<double>(p.characters) * span / divisor;
    out.push_back({std::move(p.text), start, rounded(cursor)});
  }
  return out;
}

Json transcriptObject(std::string_view localeBcp47, std::span<const Word> words) {
  Json list = Json::array();
  std::string text;
  for (const Word& w : words) {
    if (w.text.empty()) continue;
    const std::string clean = validUtf8(w.text);
    const int64_t cap = kMsPerCharacter * static_cast<int64_t>(graphemeClusters(clean).size()) + kMsPerWord;
    int64_t start = w.startMs;
    int64_t length = 0;
    const bool overflow = __builtin_sub_overflow(w.endMs, w.startMs, &length);
    if ((overflow && w.endMs > w.startMs) || (!overflow && length > cap)) start = w.endMs - cap;

    if (!text.empty()) text += ' ';
    text += clean;
    Json word = Json::object();
    word["text"] = clean;
    word["startMs"] = start;
    word["endMs"] = std::max(start, w.endMs);
    list.push_back(std::move(word));
  }
  Json object = Json::object();
  object["locale"] = validUtf8(localeBcp47);
  object["text"] = std::move(text);
  object["words"] = std::move(list);
  return object;
}

}  // namespace vorn

#pragma once
// Timed words of a transcript: sharing a recognised phrase's time span among
// its words, and the tidy transcript object printed for the host.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/core/Json.hpp"

namespace vorn {

struct Word {
  std::string text;
  int64_t startMs = 0;  // from the start of the recording
  int64_t endMs = 0;
  bool operator==(const Word&) const = default;
};

/// The words of a phrase recognised from `startMs` to `endMs`: split at white
/// space, the span shared out in proportion to each word's length in
/// characters, each word ending where the next begins.
std::vector<Word> words(std::string_view text, int64_t startMs, int64_t endMs);

/// {"locale", "text", "words"}: empty words dropped, each word's start moved
/// up so that it lasts no longer than its length allows, no word ending
/// before it starts.
Json transcriptObject(std::string_view localeBcp47, std::span<const Word> words);

}  // namespace vorn

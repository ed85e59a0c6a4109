// words and transcriptObject on arbitrary engine text and times (ill-formed
// UTF-8 and extreme times included): they must never crash, the transcript
// must always be writable as JSON, the words of a phrase must cover its span
// end to end, and no written word may end before it starts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vorn/core/Json.hpp"
#include "vorn/core/Transcript.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Phrase times of real recordings: within a day either way, so the
  // proportional shares stay exact enough to meet end to end.
  const int64_t startMs = in.ConsumeIntegralInRange<int64_t>(-86'400'000, 86'400'000);
  const int64_t endMs = in.ConsumeIntegralInRange<int64_t>(-86'400'000, 86'400'000);
  const std::string text = in.ConsumeRandomLengthString(size);

  const std::vector<vorn::Word> phrase = vorn::words(text, startMs, endMs);
  if (!phrase.empty()) {
    require(phrase.front().startMs == startMs);
    require(phrase.back().endMs == endMs);
    for (size_t i = 1; i < phrase.size(); ++i) require(phrase[i].startMs == phrase[i - 1].endMs);
    for (const auto& w : phrase) require(!w.text.empty());
  }

  const std::string locale = in.ConsumeRandomLengthString(8);
  std::vector<vorn::Word> engine = phrase;
  while (in.remaining_bytes() > 0) {
    engine.push_back({in.ConsumeRandomLengthString(16), in.ConsumeIntegral<int64_t>(),
                      in.ConsumeIntegral<int64_t>()});
  }
  const vorn::Json object = vorn::transcriptObject(locale, engine);
  const std::string line = object.dump();  // throws on ill-formed UTF-8
  for (const auto& w : object["words"])
    require(w["endMs"].get<int64_t>() >= w["startMs"].get<int64_t>());
  return 0;
}

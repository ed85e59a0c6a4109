// typedKeys on arbitrary old and new values (ill-formed UTF-8 included): it
// must never crash, must respect the limit, and its keys must be well-formed
// and describe the change: as many characters removed from the old value as
// there are backspaces, and the inserted characters taken in order from the
// new value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vorn/core/Json.hpp"
#include "vorn/core/Keys.hpp"
#include "vorn/core/UnicodeText.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int64_t limit = in.ConsumeIntegralInRange<int64_t>(-3, 600);
  // A shared stem makes prefix and suffix matches common, as in real edits.
  const std::string stem = in.ConsumeRandomLengthString(size);
  const std::string before = in.ConsumeRandomLengthString(size);
  const std::string after = in.ConsumeRandomLengthString(size);
  const std::string from = stem + before + stem;
  const std::string to = stem + after + stem;

  const auto all = vorn::typedKeys(from, to, 1'000'000);
  const auto limited = vorn::typedKeys(from, to, limit);
  require(limited.size() <= static_cast<size_t>(limit < 0 ? 0 : limit));
  require(std::equal(limited.begin(), limited.end(), all.begin()));
  require(vorn::typedKeys(from, from, 1'000'000).empty());

  const std::string oldText = vorn::validUtf8(from);
  const std::string newText = vorn::validUtf8(to);
  const size_t a = vorn::graphemeClusters(oldText).size();
  const size_t b = vorn::graphemeClusters(newText).size();
  size_t backspaces = 0;
  std::string inserted;
  for (const auto& key : all) {
    require(!key.empty());
    if (key == "backspace") {
      require(inserted.empty());  // backspaces come first
      ++backspaces;
    } else {
      require(vorn::graphemeClusters(key).size() == 1 || key == "enter" || key == "tab");
      inserted += key == "enter" ? "\n" : key == "tab" ? "\t" : key;
    }
    (void)vorn::Json(key).dump();  // throws, and so aborts, on ill-formed UTF-8
  }
  const size_t typed = all.size() - backspaces;
  require(backspaces <= a && typed <= b && a - backspaces == b - typed);
  require(newText.find(inserted) != std::string::npos);
  return 0;
}

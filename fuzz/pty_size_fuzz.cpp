// Feeds arbitrary resize lines to the size parser: it must never crash, and
// whatever it accepts must be a usable terminal size that it reads back the
// same from its plain form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorn/core/PtySize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = vorn::PtySize::parse(text);
  if (!parsed) return 0;
  if (parsed->cols < 1 || parsed->cols > 1000 || parsed->rows < 1 || parsed->rows > 1000) std::abort();
  // Accepted text holds only spaces, "+" and digits.
  for (char c : text)
    if (c != ' ' && c != '+' && (c < '0' || c > '9')) std::abort();
  auto again = vorn::PtySize::parse(std::to_string(parsed->cols) + " " + std::to_string(parsed->rows));
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}

#include "vorn/core/PtySize.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(PtySize, ParsesTheSizesAHostWrites) {
  struct Case {
    std::string text;
    uint16_t cols, rows;
  };
  const Case cases[] = {
      {"80 24", 80, 24},         {" 80  24 ", 80, 24},     {"+80 24", 80, 24},
      {"80 +24", 80, 24},        {"1 1", 1, 1},            {"1000 1000", 1000, 1000},
      {"080 0024", 80, 24},      {"00000000000120 40", 120, 40},
  };
  for (const auto& c : cases) {
    auto size = PtySize::parse(c.text);
    ASSERT_TRUE(size.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(*size, (PtySize{c.cols, c.rows})) << '"' << c.text << '"';
  }
}

TEST(PtySize, RejectsEverythingElse) {
  const std::string cases[] = {
      "",          " ",          "80",         "80 24 1",     "80,24",      "80\t24",
      "0 24",      "80 0",       "80 -24",     "-0 24",       "1001 24",    "80 1001",
      "80 24\r",   "\r80 24",    "+ 24",       "++80 24",     "80+ 24",     "8 0 24",
      "65535 24",  "65536 24",   "99999999999999999999 24",   "0x50 24",     "80.0 24",
      "８０ 24",    std::string("80\0 24", 6),                  "80\n24",     "80 24\n",
  };
  for (const auto& text : cases) EXPECT_FALSE(PtySize::parse(text).has_value()) << '"' << text << '"';
}

}  // namespace
}  // namespace vorn

#include "frontend/Output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn {
namespace {

TEST(Num2, WorkedValues) {
  struct Case {
    double in;
    const char* text;
  };
  const Case cases[] = {
      {7.0, "7"},      {2.5, "2.5"},     {3.14159, "3.14"}, {0.125, "0.13"}, {-0.005, "-0.01"},
      {12.345, "12.35"}, {1.005, "1"},   {0.000000001, "0"}, {0.3, "0.3"},    {-0.001, "0"},
      {std::numeric_limits<double>::infinity(), "0"},        {std::nan(""), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(num2(c.in).dump(), c.text) << c.in;
  EXPECT_TRUE(num2(7.0).is_number_integer());
  EXPECT_TRUE(num2(-0.001).is_number_integer());
}

TEST(RectJSON, NegativeWidthIsReportedPositiveWithTheOriginAsStored) {
  EXPECT_EQ(rectJSON(Rect{10, 20.555, -30, 40}).dump(), R"({"x":10,"y":20.56,"w":30,"h":40})");
}

TEST(Out, SlashesStayUnescapedAndKeysKeepTheirOrder) {
  EXPECT_EQ(serialiseLine(Json{{"z", 1}, {"path", "/tmp/a.png"}, {"a", 2}}), R"({"z":1,"path":"/tmp/a.png","a":2})");
}

TEST(Out, InvalidUtf8SerialisesToNothing) {
  EXPECT_EQ(serialiseLine(Json{{"t", std::string("\xff\xfe")}}), "");
}

}  // namespace
}  // namespace vorn

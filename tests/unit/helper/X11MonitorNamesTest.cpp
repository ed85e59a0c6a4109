// Monitor names from EDID blocks and laptop panels from connector names.
#include "x11/X11MonitorNames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vorn::x11 {
namespace {

/// A base EDID block with the given 18-byte descriptors at 54, 72, 90, 108.
std::vector<uint8_t> edid(const std::vector<std::vector<uint8_t>>& descriptors) {
  std::vector<uint8_t> block(128, 0);
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(block.data(), header, 8);
  size_t offset = 54;
  for (const auto& d : descriptors) {
    std::memcpy(block.data() + offset, d.data(), std::min<size_t>(d.size(), 18));
    offset += 18;
  }
  return block;
}

std::vector<uint8_t> textDescriptor(uint8_t tag, const std::string& text) {
  std::vector<uint8_t> d = {0, 0, 0, tag, 0};
  for (char c : text) d.push_back(static_cast<uint8_t>(c));
  if (d.size() < 18) d.push_back(0x0A);
  while (d.size() < 18) d.push_back(0x20);
  return d;
}

std::vector<uint8_t> timingDescriptor() { return std::vector<uint8_t>{0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40}; }

TEST(EdidMonitorName, ReadsTheNameDescriptorWhereverItStands) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    std::optional<std::string> name;
  } cases[] = {
      {"name first", edid({textDescriptor(0xFC, "DELL U2720Q")}), "DELL U2720Q"},
      {"after timing and serial", edid({timingDescriptor(), textDescriptor(0xFF, "SERIAL1"), textDescriptor(0xFC, "LG HDR 4K")}),
       "LG HDR 4K"},
      {"thirteen characters, no line feed", edid({textDescriptor(0xFC, "ABCDEFGHIJKLM")}), "ABCDEFGHIJKLM"},
      {"padded with blanks", edid({textDescriptor(0xFC, " Mon  ")}), "Mon"},
      {"only a serial", edid({textDescriptor(0xFF, "SERIAL1")}), std::nullopt},
      {"empty name", edid({textDescriptor(0xFC, "")}), std::nullopt},
      {"no descriptors", edid({}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(edidMonitorName(c.block.data(), c.block.size()), c.name) << c.what;
}

TEST(EdidMonitorName, RefusesWhatIsNotAnEdidBlock) {
  auto block = edid({textDescriptor(0xFC, "Name")});
  EXPECT_EQ(edidMonitorName(block.data(), 127), std::nullopt);
  block[1] = 0;
  EXPECT_EQ(edidMonitorName(block.data(), block.size()), std::nullopt);
  EXPECT_EQ(edidMonitorName(nullptr, 0), std::nullopt);
}

TEST(BuiltinOutput, LaptopPanelsByConnectorName) {
  for (const char* name : {"eDP-1", "eDP1", "LVDS-1", "lvds", "DSI-1"}) EXPECT_TRUE(isBuiltinOutputName(name)) << name;
  for (const char* name : {"HDMI-1", "DP-2", "screen", "VGA-1", "", "eD"}) EXPECT_FALSE(isBuiltinOutputName(name)) << name;
}

}  // namespace
}  // namespace vorn::x11

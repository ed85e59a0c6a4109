#include "x11/X11MonitorNames.hpp"

#include <cctype>
#include <cstring>

namespace vorn::x11 {

std::optional<std::string> edidMonitorName(const uint8_t* data, size_t size) {
  static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (!data || size < 128 || std::memcmp(data, kHeader, sizeof kHeader) != 0) return std::nullopt;
  // Four 18-byte descriptors follow the timing data of the base block; a
  // display descriptor starts with a zero pixel clock, and tag 0xFC holds
  // up to 13 characters of name, ended by a line feed and padded with blanks.
  for (size_t offset : {54u, 72u, 90u, 108u}) {
    const uint8_t* d = data + offset;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string name;
    for (size_t i = 5; i < 18 && d[i] != 0x0A && d[i] != 0; ++i)
      if (d[i] >= 0x20 && d[i] < 0x7F) name.push_back(static_cast<char>(d[i]));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

bool isBuiltinOutputName(std::string_view outputName) {
  auto startsWith = [&](std::string_view prefix) {
    if (outputName.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(outputName[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
        return false;
    return true;
  };
  return startsWith("eDP") || startsWith("LVDS") || startsWith("DSI");
}

}  // namespace vorn::x11

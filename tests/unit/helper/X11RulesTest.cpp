// The X11 capture's rules that need no server: EDID monitor names, window
// layers, desktop entries and region coverage.
#include "x11/X11Rules.hpp"

#include <gtest/gtest.h>

#include <cstring>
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

TEST(WindowLayer, OnlyOrdinaryApplicationWindowsAreLayerZero) {
  const std::string p = "_NET_WM_WINDOW_TYPE_";
  struct Case {
    std::vector<std::string> types;
    bool transient;
    bool overrideRedirect;
    WindowKind kind;
    bool layerZero;
  } cases[] = {
      {{}, false, false, WindowKind::normal, true},
      {{}, true, false, WindowKind::dialog, true},
      {{p + "NORMAL"}, false, false, WindowKind::normal, true},
      {{p + "DIALOG"}, false, false, WindowKind::dialog, true},
      {{p + "UTILITY"}, false, false, WindowKind::utility, true},
      {{p + "DOCK"}, false, false, WindowKind::dock, false},
      {{p + "DESKTOP"}, false, false, WindowKind::desktop, false},
      {{p + "POPUP_MENU"}, false, false, WindowKind::menu, false},
      {{p + "TOOLTIP"}, false, false, WindowKind::tooltip, false},
      {{p + "NOTIFICATION"}, false, false, WindowKind::notification, false},
      // The first known type wins; unknown ones are skipped.
      {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", p + "DOCK", p + "NORMAL"}, false, false, WindowKind::dock, false},
      {{p + "NORMAL"}, false, true, WindowKind::normal, false},
  };
  for (const auto& c : cases) {
    WindowKind kind = windowKind(c.types, c.transient);
    EXPECT_EQ(kind, c.kind) << (c.types.empty() ? "none" : c.types.front());
    EXPECT_EQ(windowLayer(kind, c.overrideRedirect) == 0, c.layerZero) << (c.types.empty() ? "none" : c.types.front());
  }
  EXPECT_LT(windowLayer(WindowKind::desktop, false), windowLayer(WindowKind::normal, false));
  EXPECT_LT(windowLayer(WindowKind::dock, false), windowLayer(WindowKind::menu, false));
}

TEST(DesktopEntry, NameForTheLocaleAndStartupClass) {
  const std::string text =
      "# comment\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name[de]=Dateien\n"
      "Name=Files\n"
      "Name[de_AT]=Dateien (AT)\r\n"
      "StartupWMClass = org.gnome.Nautilus\n"
      "[Desktop Action new-window]\n"
      "Name=New Window\n";
  struct Case {
    const char* locale;
    const char* name;
  } cases[] = {{"", "Files"},           {"C", "Files"},         {"en_US.UTF-8", "Files"},
               {"de_DE.UTF-8", "Dateien"}, {"de_AT@euro", "Dateien (AT)"}, {"de", "Dateien"}};
  for (const auto& c : cases) {
    auto fields = parseDesktopEntry(text, c.locale);
    EXPECT_EQ(fields.name, c.name) << c.locale;
    EXPECT_EQ(fields.startupWMClass, "org.gnome.Nautilus") << c.locale;
  }
  EXPECT_EQ(parseDesktopEntry("[Other]\nName=X\n", "").name, "");
  EXPECT_EQ(parseDesktopEntry("[Desktop Entry]\nName=Last", "").name, "Last");
}

TEST(DesktopEntry, IdsFromPaths) {
  EXPECT_EQ(desktopEntryId("org.gnome.Nautilus.desktop"), "org.gnome.Nautilus");
  EXPECT_EQ(desktopEntryId("kde/konsole.desktop"), "kde-konsole");
}

TEST(RegionCovers, UnionsOfRectangles) {
  using R = PixelRect;
  struct Case {
    std::vector<R> painted, needed;
    bool covers;
  } cases[] = {
      {{}, {}, true},
      {{{0, 0, 10, 10}}, {}, true},
      {{}, {{0, 0, 1, 1}}, false},
      {{{0, 0, 10, 10}}, {{2, 2, 3, 3}}, true},
      {{{0, 0, 10, 10}}, {{5, 5, 10, 10}}, false},
      // Two halves painted separately cover the whole.
      {{{0, 0, 5, 10}, {5, 0, 5, 10}}, {{0, 0, 10, 10}}, true},
      // A one-pixel gap between them does not.
      {{{0, 0, 5, 10}, {6, 0, 4, 10}}, {{0, 0, 10, 10}}, false},
      // Several needed parts, one of them uncovered.
      {{{0, 0, 10, 10}}, {{1, 1, 2, 2}, {20, 20, 2, 2}}, false},
      {{{0, 0, 30, 30}}, {{1, 1, 2, 2}, {20, 20, 2, 2}}, true},
  };
  int i = 0;
  for (const auto& c : cases) EXPECT_EQ(regionCovers(c.painted, c.needed), c.covers) << "case " << i++;
}

TEST(Intersect, EmptyWhenApart) {
  EXPECT_EQ(intersect({0, 0, 10, 10}, {5, 5, 10, 10}), (PixelRect{5, 5, 5, 5}));
  EXPECT_TRUE(intersect({0, 0, 10, 10}, {10, 0, 5, 5}).empty());
}

}  // namespace
}  // namespace vorn::x11

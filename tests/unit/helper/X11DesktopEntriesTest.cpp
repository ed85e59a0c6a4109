// Application names and window classes from desktop entry files.
#include "x11/X11DesktopEntries.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn::x11 {
namespace {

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

}  // namespace
}  // namespace vorn::x11

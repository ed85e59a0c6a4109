#pragma once
// Desktop entry files, which name an application and tie it to its windows
// (StartupWMClass).
#include <string>
#include <string_view>

namespace vorn::x11 {

/// The fields of a desktop entry file that name an application.
struct DesktopEntryFields {
  std::string name;  // Name, localised for `locale` when the file has it
  std::string startupWMClass;
};

/// Reads the [Desktop Entry] group. `locale` is a POSIX locale name such as
/// "de_DE.UTF-8" ("" or "C" for none).
DesktopEntryFields parseDesktopEntry(std::string_view text, std::string_view locale);

/// A desktop entry id from a file path below an applications directory:
/// "kde/foo.desktop" gives "kde-foo".
std::string desktopEntryId(std::string_view relativePath);

}  // namespace vorn::x11

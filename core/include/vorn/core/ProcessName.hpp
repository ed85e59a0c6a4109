#pragma once
// Names of processes as the host shows them, and the JSON form of the process
// that holds secure keyboard input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/core/Json.hpp"

namespace vorn {

/// An application's name from its executable path: the bundle's name when the
/// path runs through one ("/Applications/Notes.app/Contents/MacOS/Notes" is
/// "Notes"), else the path's last component ("/usr/bin/gnome-terminal" is
/// "gnome-terminal"); absent when the path has no components.
std::optional<std::string> appName(std::string_view executablePath);

/// Who holds secure keyboard input: a pid of -1 with no app means input is
/// secured but its holder could not be found.
struct SecureInputHolder {
  int32_t pid = -1;
  std::optional<std::string> app;
  bool operator==(const SecureInputHolder&) const = default;
};

/// {"app": name or null, "pid": pid when above 0, else null}.
Json secureInputJSON(const SecureInputHolder& holder);

}  // namespace vorn

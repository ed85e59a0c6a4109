#include "vorn/core/ProcessName.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ProcessName, AppNameFromExecutablePath) {
  struct Case {
    std::string_view path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/Applications/Notes.app/Contents/MacOS/Notes", "Notes"},
      {"/usr/sbin/sshd", "sshd"},
      {"/x/.app/y", "y"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"//usr//bin//gnome-terminal", "gnome-terminal"},
      {"/usr/lib/firefox/firefox", "firefox"},
      {"relative/tool", "tool"},
      {"/usr/bin/", "bin"},
      {"/A.app/Contents/Helpers/B.app/Contents/MacOS/B", "A"},  // the outermost bundle
      {"/x/.app/B.app/b", "b"},  // only the first component ending in .app counts
      {"/opt/My App.app/run", "My App"},
      {"/opt/app", "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(appName(c.path), c.want) << c.path;
}

TEST(ProcessName, SecureInputJSON) {
  EXPECT_EQ(secureInputJSON({412, "Terminal"}).dump(), R"({"app":"Terminal","pid":412})");
  EXPECT_EQ(secureInputJSON({-1, std::nullopt}).dump(), R"({"app":null,"pid":null})");
  EXPECT_EQ(secureInputJSON({0, "x"}).dump(), R"({"app":"x","pid":null})");
  EXPECT_EQ(secureInputJSON({7, std::nullopt}).dump(), R"({"app":null,"pid":7})");
  // A name read from a path that is not UTF-8 still makes a line.
  EXPECT_EQ(secureInputJSON({9, "a\xFF"}).dump(), "{\"app\":\"a\xEF\xBF\xBD\",\"pid\":9}");
}

}  // namespace
}  // namespace vorn

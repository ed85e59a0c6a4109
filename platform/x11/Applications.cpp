#include "x11/Applications.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "x11/X11DesktopEntries.hpp"

namespace vorn::x11 {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string id;
  DesktopEntryFields fields;
};

std::vector<fs::path> applicationDirs() {
  std::vector<fs::path> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home) dirs.emplace_back(fs::path(home) / "applications");
  else if (const char* h = std::getenv("HOME"); h && *h) dirs.emplace_back(fs::path(h) / ".local/share/applications");
  const char* data = std::getenv("XDG_DATA_DIRS");
  std::string list = data && *data ? data : "/usr/local/share:/usr/share";
  std::stringstream ss(list);
  for (std::string d; std::getline(ss, d, ':');)
    if (!d.empty()) dirs.emplace_back(fs::path(d) / "applications");
  return dirs;
}

std::string locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(var); v && *v) return v;
  return {};
}

std::optional<DesktopEntryFields> readEntry(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parseDesktopEntry(text.str(), locale());
}

/// Desktop entries by id, the first directory winning, read once per process.
/// Only the few fields that name an application are kept.
class EntryIndex {
 public:
  std::optional<Entry> byId(const std::string& id) {
    std::lock_guard lock(mutex_);
    for (const auto& dir : dirs_) {
      fs::path file = dir / (id + ".desktop");
      std::error_code ec;
      if (!fs::is_regular_file(file, ec)) continue;
      if (auto fields = readEntry(file)) return Entry{id, *fields};
    }
    return std::nullopt;
  }

  std::optional<Entry> byStartupClass(const std::string& wmClass) {
    std::lock_guard lock(mutex_);
    if (!scanned_) scan();
    auto it = byClass_.find(wmClass);
    if (it == byClass_.end()) return std::nullopt;
    return it->second;
  }

 private:
  // Entries that declare the window class they open with; read only when no
  // entry is found by name, since it means reading every entry file.
  void scan() {
    scanned_ = true;
    for (const auto& dir : dirs_) {
      std::error_code ec;
      fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        if (it.depth() > 2) it.disable_recursion_pending();
        if (it->path().extension() != ".desktop") continue;
        auto fields = readEntry(it->path());
        if (!fields || fields->startupWMClass.empty()) continue;
        std::string id = desktopEntryId(fs::relative(it->path(), dir, ec).string());
        byClass_.emplace(fields->startupWMClass, Entry{id, *fields});  // first directory wins
      }
    }
  }

  std::mutex mutex_;
  std::vector<fs::path> dirs_ = applicationDirs();
  bool scanned_ = false;
  std::map<std::string, Entry> byClass_;
};

EntryIndex& entries() {
  static EntryIndex index;
  return index;
}

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::optional<Entry> entryFor(const WindowIdentity& w) {
  std::vector<std::string> ids;
  for (const auto& id : {w.gtkApplicationId, w.wmClass, lower(w.wmClass), w.wmInstance, lower(w.wmInstance)})
    if (!id.empty() && id.find('/') == std::string::npos && id != "." && id != "..") ids.push_back(id);
  for (const auto& id : ids)
    if (auto e = entries().byId(id); e && !e->fields.name.empty()) return e;
  if (!w.wmClass.empty())
    if (auto e = entries().byStartupClass(w.wmClass); e && !e->fields.name.empty()) return e;
  return std::nullopt;
}

std::string processName(int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::string executablePath(int32_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

CaptureApplication applicationFor(int32_t pid, const WindowIdentity& identity) {
  CaptureApplication app;
  app.processID = pid;
  if (auto entry = entryFor(identity)) {
    app.applicationName = entry->fields.name;
    app.bundleIdentifier = entry->id;
  } else {
    app.applicationName = identity.wmClass;
    app.bundleIdentifier = identity.wmClass;
  }
  if (app.applicationName.empty()) app.applicationName = processName(pid);
  app.executablePath = executablePath(pid);
  return app;
}

}  // namespace vorn::x11

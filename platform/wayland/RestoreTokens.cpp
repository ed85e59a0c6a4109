/*
 * Stores the portal's screen-cast restore token for each source kind in a per-user state folder
 * and reads it back. Both the reader and the writer check the token's UUID shape with
 * isRestoreToken, so a damaged or foreign file is never handed out or written. A write goes to a
 * uniquely named temporary file, is synced, and is then renamed over the old file, so a reader
 * sees either the old token or the new one, never half of one.
 */
#include "wayland/RestoreTokens.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <random>

namespace vorn::wayland {
namespace {

const char* fileName(CastSourceKind kind) {
  return kind == CastSourceKind::window ? "screencast-window.token" : "screencast-monitor.token";
}

std::string pathOf(CastSourceKind kind) {
  const std::string folder = restoreTokenFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
  return folder.empty() ? std::string() : folder + "/" + fileName(kind);
}

/// Makes `path` and its missing parents, new ones private to the user.
bool makeFolders(const std::string& path) {
  // Creates each prefix that ends before a slash, then the whole path: "/a/b" makes "/a" and then
  // "/a/b". Starting at 1 skips the empty prefix before a leading slash, and EEXIST counts as
  // success, so existing parents are kept.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // lstat does not follow a final symlink, so the path must itself be a directory, not a link to
  // one.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Writing zero bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool isRestoreToken(std::string_view text) {
  // The shape is 8-4-4-4-12 hex digits with dashes at 8, 13, 18 and 23; either letter case passes.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string restoreTokenFolder(const char* stateHome, const char* home) {
  // XDG_STATE_HOME holds only an absolute path; a relative one is ignored.
  if (stateHome && stateHome[0] == '/') return std::string(stateHome) + "/vorn-recorder-helper";
  if (home && home[0] == '/') return std::string(home) + "/.local/state/vorn-recorder-helper";
  return {};
}

std::optional<std::string> keptRestoreToken(CastSourceKind kind) {
  const std::string path = pathOf(kind);
  if (path.empty()) return std::nullopt;
  // O_NOFOLLOW refuses a token file that is a symlink.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buffer[64];
  ssize_t n;
  do n = ::read(fd, buffer, sizeof buffer); while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string text(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!isRestoreToken(text)) return std::nullopt;
  return text;
}

void keepRestoreToken(CastSourceKind kind, const std::string& token) {
  if (!isRestoreToken(token)) return;
  const std::string folder = restoreTokenFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
  if (folder.empty() || !makeFolders(folder)) return;
  const std::string path = folder + "/" + fileName(kind);
  std::random_device random;
  const std::string temporary = path + ".new-" + std::to_string(random());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const bool written = writeAll(fd, token + "\n") && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

void forgetRestoreToken(CastSourceKind kind) {
  const std::string path = pathOf(kind);
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace vorn::wayland

#include "runtime/CaptureLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vorn {

namespace {

using Clock = std::chrono::steady_clock;

/// Attempts are polled rather than blocking in the kernel, so that a wait can
/// end at its deadline; 25 ms keeps the hand-over quick without busy-waiting.
constexpr auto kPollInterval = std::chrono::milliseconds(25);

/// A bound on any single wait, whatever the caller passes (infinity
/// included): a day is far beyond every real holder.
constexpr double kLongestWaitSeconds = 86400;

bool isWritableDirectory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

/// Tries the exclusive lock once: 1 taken, 0 held elsewhere, -1 failed.
int tryLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? 0 : -1;
  }
}

}  // namespace

std::string userRuntimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && isWritableDirectory(runtime)) return runtime;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && tmp[0] != '\0') return tmp;
  return "/tmp";
}

ReentrantFileLock::ReentrantFileLock(std::string path) : path_(std::move(path)) {}

ReentrantFileLock::~ReentrantFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the file lock
}

int64_t ReentrantFileLock::depth() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return depth_;
}

bool ReentrantFileLock::acquire(double timeoutSeconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (depth_ >= 1) {
    // A second open and lock of the same file in this process would
    // conflict with the first, so a nested hold only counts.
    ++depth_;
    return true;
  }
  // O_NOFOLLOW: in a shared /tmp another user could plant a symbolic link
  // here to make us create or lock a file of their choosing.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }

  double limit = timeoutSeconds > 0 ? std::min(timeoutSeconds, kLongestWaitSeconds) : 0;  // NaN gives 0
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
  for (;;) {
    int attempt = tryLock(fd);
    if (attempt == 1) break;
    auto now = Clock::now();
    if (attempt < 0 || now >= deadline) {
      ::close(fd);
      return false;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, deadline - now));
  }
  fd_ = fd;
  depth_ = 1;
  return true;
}

void ReentrantFileLock::release() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (depth_ <= 0) return;
  if (--depth_ == 0 && fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

namespace CaptureLock {

namespace {
ReentrantFileLock& processLock() {
  // Lives for the process; the operating system drops the file lock when the
  // process ends, however it ends.
  static auto* lock = new ReentrantFileLock(userRuntimeDirectory() + "/vorn-recorder-helper.sck.lock");
  return *lock;
}
}  // namespace

bool acquire(double timeoutSeconds) { return processLock().acquire(timeoutSeconds); }
void release() { processLock().release(); }
const std::string& path() { return processLock().path(); }

}  // namespace CaptureLock

CaptureLockHold::CaptureLockHold() : held_(CaptureLock::acquire(kCaptureLockWaitSeconds)) {}

CaptureLockHold::~CaptureLockHold() { release(); }

void CaptureLockHold::release() {
  if (!held_) return;
  held_ = false;
  CaptureLock::release();
}

}  // namespace vorn

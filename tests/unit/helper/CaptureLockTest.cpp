#include "runtime/CaptureLock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace vorn {
namespace {

namespace fs = std::filesystem;

/// A private directory for one test, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vorn-lock-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

/// Whether a descriptor of this process refers to `path`.
bool processHasOpen(const std::string& path) {
  const auto wanted = fs::weakly_canonical(path);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target == wanted) return true;
  }
  return false;
}

/// Another process tries the lock once, without waiting.
bool anotherProcessCanLock(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Another process that holds the lock until `letGo`.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      char got = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'L' : 'F';
      (void)!::write(fromChild[1], &got, 1);
      char ignored;
      (void)!::read(toChild[0], &ignored, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    release_ = toChild[1];
    char got = 0;
    holding_ = ::read(fromChild[0], &got, 1) == 1 && got == 'L';
    ::close(fromChild[0]);
  }
  ~OtherHolder() { letGo(); }
  bool holding() const { return holding_; }
  void letGo() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

TEST(ReentrantFileLock, NestedHoldsKeepTheFileLockedUntilTheLastRelease) {
  TempDir dir;
  ReentrantFileLock lock((dir.path / "a.lock").string());
  ASSERT_TRUE(lock.acquire(1));
  ASSERT_TRUE(lock.acquire(1));
  EXPECT_EQ(lock.depth(), 2);
  lock.release();
  EXPECT_EQ(lock.depth(), 1);
  EXPECT_FALSE(anotherProcessCanLock(lock.path()));
  EXPECT_TRUE(processHasOpen(lock.path()));
  lock.release();
  EXPECT_EQ(lock.depth(), 0);
  EXPECT_TRUE(anotherProcessCanLock(lock.path()));
  EXPECT_FALSE(processHasOpen(lock.path()));
}

TEST(ReentrantFileLock, ReleaseWithNothingHeldChangesNothing) {
  TempDir dir;
  ReentrantFileLock lock((dir.path / "a.lock").string());
  lock.release();
  EXPECT_EQ(lock.depth(), 0);
  ASSERT_TRUE(lock.acquire(1));
  EXPECT_EQ(lock.depth(), 1);
  lock.release();
  lock.release();
  EXPECT_EQ(lock.depth(), 0);
}

TEST(ReentrantFileLock, CreatesTheFileForItsUserOnly) {
  TempDir dir;
  ReentrantFileLock lock((dir.path / "a.lock").string());
  ASSERT_TRUE(lock.acquire(1));
  struct stat info {};
  ASSERT_EQ(::stat(lock.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  lock.release();
  EXPECT_TRUE(fs::exists(lock.path()));  // never deleted
}

TEST(ReentrantFileLock, TimesOutWhileAnotherProcessHoldsItAndLeavesNothingOpen) {
  TempDir dir;
  ReentrantFileLock lock((dir.path / "a.lock").string());
  OtherHolder other(lock.path());
  ASSERT_TRUE(other.holding());
  EXPECT_FALSE(lock.acquire(0.1));
  EXPECT_EQ(lock.depth(), 0);
  EXPECT_FALSE(processHasOpen(lock.path()));
  lock.release();  // the caller's release after a failed acquire does nothing
  EXPECT_EQ(lock.depth(), 0);
  EXPECT_FALSE(lock.acquire(0));  // a zero limit tries once
  EXPECT_FALSE(lock.acquire(-1));
}

TEST(ReentrantFileLock, GetsTheLockWhenTheOtherProcessLetsGoDuringTheWait) {
  TempDir dir;
  ReentrantFileLock lock((dir.path / "a.lock").string());
  OtherHolder other(lock.path());
  ASSERT_TRUE(other.holding());
  std::optional<bool> got;
  std::thread waiter([&] { got = lock.acquire(20); });
  // The waiter has the file open once it polls.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!processHasOpen(lock.path()) && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  other.letGo();
  waiter.join();
  EXPECT_EQ(got, std::optional<bool>(true));
  EXPECT_FALSE(anotherProcessCanLock(lock.path()));
  lock.release();
}

TEST(ReentrantFileLock, ADirectoryThatCannotHoldTheFileFailsAtOnce) {
  TempDir dir;
  const auto notADirectory = dir.path / "plain-file";
  { std::ofstream(notADirectory.string()) << "x"; }
  ReentrantFileLock lock((notADirectory / "a.lock").string());
  EXPECT_FALSE(lock.acquire(20));  // fails on open, so the limit plays no part
  EXPECT_EQ(lock.depth(), 0);
}

TEST(ReentrantFileLock, RefusesASymbolicLinkPlantedAtThePath) {
  TempDir dir;
  const auto victim = dir.path / "victim";
  fs::create_symlink(victim, dir.path / "a.lock");
  ReentrantFileLock lock((dir.path / "a.lock").string());
  EXPECT_FALSE(lock.acquire(1));
  EXPECT_FALSE(fs::exists(victim));
}

TEST(UserRuntimeDirectory, PrefersAWritableXdgRuntimeDirThenTmpdirThenTmp) {
  TempDir dir;
  const std::string writable = dir.path.string();
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* tmpdir;
    std::string expected;
  };
  const Case cases[] = {
      {writable.c_str(), "/var/tmp", writable},
      {"/nonexistent/run", "/var/tmp", "/var/tmp"},
      {"relative/run", "/var/tmp", "/var/tmp"},
      {nullptr, "/var/tmp", "/var/tmp"},
      {nullptr, "", "/tmp"},
      {nullptr, nullptr, "/tmp"},
  };
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto restore = [](const char* name, const std::optional<std::string>& v) {
    v ? ::setenv(name, v->c_str(), 1) : ::unsetenv(name);
  };
  const auto savedXdg = saved("XDG_RUNTIME_DIR"), savedTmp = saved("TMPDIR");
  for (const auto& c : cases) {
    c.xdg ? ::setenv("XDG_RUNTIME_DIR", c.xdg, 1) : ::unsetenv("XDG_RUNTIME_DIR");
    c.tmpdir ? ::setenv("TMPDIR", c.tmpdir, 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(userRuntimeDirectory(), c.expected) << (c.xdg ? c.xdg : "(unset)") << " " << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  restore("XDG_RUNTIME_DIR", savedXdg);
  restore("TMPDIR", savedTmp);
}

TEST(CaptureLock, LivesInTheUserRuntimeDirectory) {
  EXPECT_EQ(CaptureLock::path(), userRuntimeDirectory() + "/vorn-recorder-helper.sck.lock");
}

TEST(CaptureLockHold, HoldsAcrossNestingAndReleasesOnce) {
  // A second open of the same file in this process conflicts with the
  // process lock, which makes it a probe of whether the lock is held.
  ReentrantFileLock probe(CaptureLock::path());
  {
    CaptureLockHold outer;
    ASSERT_TRUE(outer.held());
    {
      CaptureLockHold inner;
      EXPECT_TRUE(inner.held());
      inner.release();
      EXPECT_FALSE(inner.held());
    }  // the destructor does not release a second time
    EXPECT_FALSE(probe.acquire(0));
  }
  // Other helpers of this user may take it in between; they hold it briefly.
  EXPECT_TRUE(probe.acquire(kCaptureLockWaitSeconds));
  probe.release();
}

}  // namespace
}  // namespace vorn

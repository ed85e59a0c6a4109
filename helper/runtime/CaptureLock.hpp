#pragma once
// Makes the helper processes of one user take turns with the X server's
// capture path: a process about to list windows, start a stream or take a
// still waits (bounded) until no other helper holds the lock file. A process
// that does not get it in time goes on without it, so the lock orders the
// processes but never stops one.
#include <cstdint>
#include <mutex>
#include <string>

namespace vorn {

/// The per-user directory where helper processes of one user meet:
/// $XDG_RUNTIME_DIR when it is an absolute path to a writable directory,
/// else $TMPDIR when set and not empty, else "/tmp".
std::string userRuntimeDirectory();

/// An advisory whole-file lock (`flock`) shared between processes and
/// re-entrant within one: nested acquisitions only count up, and the file
/// lock is dropped when the count returns to zero. The file is created when
/// missing (mode 0600) and never deleted; its content is never touched.
class ReentrantFileLock {
 public:
  explicit ReentrantFileLock(std::string path);
  ~ReentrantFileLock();
  ReentrantFileLock(const ReentrantFileLock&) = delete;
  ReentrantFileLock& operator=(const ReentrantFileLock&) = delete;

  /// True when this process holds the lock on return (newly taken or
  /// nested). Blocks for at most about `timeoutSeconds` plus one polling
  /// interval; a file that cannot be opened gives false at once. While one
  /// thread waits here, other threads calling `acquire` or `release` wait
  /// for it.
  bool acquire(double timeoutSeconds);
  /// Undoes one successful `acquire`; with nothing held it does nothing.
  void release();

  const std::string& path() const { return path_; }
  /// The nesting count (0 when free).
  int64_t depth() const;

 private:
  const std::string path_;
  mutable std::mutex mutex_;  // guards depth_ and fd_, held across a whole acquisition
  int64_t depth_ = 0;
  int fd_ = -1;  // the open, locked file while depth_ > 0
};

/// The process-wide lock on "vorn-recorder-helper.sck.lock" in the user's
/// runtime directory, created on first use.
namespace CaptureLock {
bool acquire(double timeoutSeconds);
void release();
const std::string& path();
}  // namespace CaptureLock

/// How long every holder waits for the capture lock: long enough for another
/// helper's bounded listing and still capture (8 s each) to finish, short
/// enough that a wedged holder delays a command rather than hanging it.
inline constexpr double kCaptureLockWaitSeconds = 20;

/// Holds the capture lock for a scope: acquires it (waiting up to 20 s) on
/// construction and releases it once, on `release` or destruction. The work
/// goes on whether or not the lock was obtained. A hold whose acquisition
/// timed out releases nothing, so it cannot end another thread's hold.
class CaptureLockHold {
 public:
  CaptureLockHold();
  ~CaptureLockHold();
  CaptureLockHold(const CaptureLockHold&) = delete;
  CaptureLockHold& operator=(const CaptureLockHold&) = delete;

  bool held() const { return held_; }
  /// Ends the hold early; later calls and the destructor do nothing.
  void release();

 private:
  bool held_;
};

}  // namespace vorn

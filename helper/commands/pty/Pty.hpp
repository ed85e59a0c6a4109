#pragma once
// The pieces of the terminal runner (`runPty` is declared with the other
// handlers in commands/Commands.hpp).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vorn {

/// Bytes per read of each copy loop: big enough that a burst of terminal
/// output moves in few system calls, small enough to pass on at once.
constexpr size_t kPtyCopyBufferBytes = 16384;

/// The descriptor on which the host writes "cols rows" resize lines.
constexpr int kPtyResizeFd = 3;

/// What a copy loop tells the thread that waits for it: the loop never locks
/// while copying (progress is two atomics); the one lock is taken once, when
/// the loop ends.
class CopyWatch {
 public:
  void noteRead() { reads_.fetch_add(1, std::memory_order_relaxed); }
  void noteWriting(bool writing) { writing_.store(writing, std::memory_order_relaxed); }
  void noteEnded();

  uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }
  bool isWriting() const { return writing_.load(std::memory_order_relaxed); }
  /// Waits up to `limit` for the loop to end; true when it has.
  bool waitEnded(std::chrono::milliseconds limit);

 private:
  std::atomic<uint64_t> reads_{0};
  std::atomic<bool> writing_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
};

/// Copies bytes from `source` to `destination` unchanged, one read at a time,
/// until the source ends or fails or a write fails. Reports to `watch` when
/// one is given.
void copyLoop(int source, int destination, CopyWatch* watch = nullptr);

/// Reads "cols rows" lines from `source` (descriptor 3 unless a test says
/// otherwise) and sets each size that parses on the terminal `master`. Returns
/// when the source ends, fails or is not open.
void resizeLoop(int master, int source = kPtyResizeFd);

}  // namespace vorn

#pragma once
// The sample memory of a capture's buffers, made once and used again: each
// slot is one block whose shared owner the pool keeps, and a buffer handed on
// shares that owner (no allocation), so a slot is free again once nobody but
// the pool holds it. Taken from one thread only (the capture's); released from
// any.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn::pulse {

class AudioBufferPool {
 public:
  /// `slots` blocks of `slotBytes` each, made now; more are made (up to
  /// `maxSlots`) only while every block is still held downstream.
  AudioBufferPool(size_t slotBytes, size_t slots, size_t maxSlots);

  struct Lease {
    std::shared_ptr<const uint8_t[]> data;  ///< null: none free (the buffer is dropped)
    uint8_t* bytes = nullptr;               ///< the same memory, to fill before handing it on
  };
  /// A block of at least `bytes`. A block that is too small is made again
  /// in its place (a buffer larger than any before, not the steady state).
  Lease take(size_t bytes);

  /// Blocks made after the first ones (for the record, not the steady state).
  size_t grown() const { return grown_; }

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
  };
  std::vector<std::shared_ptr<Slot>> slots_;
  size_t slotBytes_;
  size_t maxSlots_;
  size_t next_ = 0;
  size_t grown_ = 0;
};

}  // namespace vorn::pulse

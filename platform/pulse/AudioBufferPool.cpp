#include "pulse/AudioBufferPool.hpp"

#include <algorithm>

namespace vorn::pulse {

AudioBufferPool::AudioBufferPool(size_t slotBytes, size_t slots, size_t maxSlots)
    : slotBytes_(slotBytes), maxSlots_(maxSlots < slots ? slots : maxSlots) {
  slots_.reserve(maxSlots_);
  for (size_t i = 0; i < slots; ++i) slots_.push_back(std::make_shared<Slot>(Slot{std::vector<uint8_t>(slotBytes)}));
}

AudioBufferPool::Lease AudioBufferPool::take(size_t bytes) {
  std::shared_ptr<Slot>* free = nullptr;
  for (size_t i = 0; i < slots_.size() && !free; ++i) {
    auto& slot = slots_[(next_ + i) % slots_.size()];
    // Only this thread makes new holders of a slot, so a count of one cannot
    // rise behind our back; the fence orders the last holder's reads of the
    // samples before our writes.
    if (slot.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      free = &slot;
      next_ = (next_ + i + 1) % slots_.size();
    }
  }
  if (!free) {
    if (slots_.size() >= maxSlots_) return {};
    slots_.push_back(std::make_shared<Slot>(Slot{std::vector<uint8_t>(std::max(slotBytes_, bytes))}));
    ++grown_;
    free = &slots_.back();
  }
  Slot& slot = **free;
  if (slot.bytes.size() < bytes) slot.bytes.assign(bytes, 0);
  return {std::shared_ptr<const uint8_t[]>(*free, slot.bytes.data()), slot.bytes.data()};
}

}  // namespace vorn::pulse

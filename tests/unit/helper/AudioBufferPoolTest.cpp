// The capture's sample memory: blocks made once and used again once nobody
// downstream holds them.
#include "pulse/AudioBufferPool.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vorn::pulse {
namespace {

TEST(AudioBufferPool, ABlockIsUsedAgainOnceItsLastHolderLetsGo) {
  AudioBufferPool pool(64, 2, 3);
  auto a = pool.take(64);
  auto b = pool.take(32);
  ASSERT_TRUE(a.data && b.data);
  EXPECT_NE(a.bytes, b.bytes);
  EXPECT_EQ(a.data.get(), a.bytes);
  const uint8_t* first = a.bytes;
  // Held downstream (a copy of the buffer on its way to the writer).
  std::shared_ptr<const uint8_t[]> held = a.data;
  a = {};
  b = {};
  auto c = pool.take(64);  // the second block is free again, the first is not
  EXPECT_NE(c.bytes, first);
  EXPECT_EQ(pool.grown(), 0u);
  // Every block held: one more is made, up to the most, then nothing.
  auto d = pool.take(64);
  EXPECT_TRUE(d.data);
  EXPECT_EQ(pool.grown(), 1u);
  EXPECT_FALSE(pool.take(64).data);
  // Let go on another thread, as the writer's queue does.
  std::thread([h = std::move(held)]() mutable { h.reset(); }).join();
  auto e = pool.take(64);
  EXPECT_EQ(e.bytes, first);
}

TEST(AudioBufferPool, ALargerBufferThanBeforeGetsALargerBlock) {
  AudioBufferPool pool(16, 1, 1);
  auto big = pool.take(4096);
  ASSERT_TRUE(big.data);
  big.bytes[4095] = 7;  // the whole length is there
  EXPECT_EQ(big.data[4095], 7);
}

}  // namespace
}  // namespace vorn::pulse

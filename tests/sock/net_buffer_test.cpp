// The send queue on its own: block cut, order, partial progress.

#include "icq/sock/net_buffer.h"

#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

#include "platform/secure_wipe.h"
#include "support/memory_scan.h"

namespace {

using icq::TNetBuffer;

TEST(NetBuffer, QueuesBlocksInOrderAndCutsAt65535) {
  TNetBuffer queue;
  std::lock_guard lock(queue);
  std::vector<unsigned char> out(65535);
  EXPECT_EQ(queue.PeekData(out.data()), 0u);
  EXPECT_TRUE(queue.Advance(5));  // no block
  std::string big(70000, 'b');
  big[65534] = 'E';
  queue.AddData("first", 5);
  queue.AddData(big.data(), big.size());
  queue.AddData("", 0);  // an empty block is kept (SendData never queues one)
  EXPECT_EQ(queue.TotalSize(), 5u + 65535u);

  ASSERT_EQ(queue.PeekData(out.data()), 5u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "first");
  EXPECT_FALSE(queue.Advance(2));
  ASSERT_EQ(queue.PeekData(out.data()), 3u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "rst");
  EXPECT_EQ(queue.TotalSize(), 5u + 65535u);  // sent bytes of the head still count
  EXPECT_TRUE(queue.Advance(3));
  EXPECT_EQ(queue.PeekData(out.data()), 0u);  // used up but not dropped
  queue.DropHead();

  ASSERT_EQ(queue.PeekData(out.data()), 65535u);
  EXPECT_EQ(out[65534], 'E');
  EXPECT_TRUE(queue.Advance(65535));
  queue.DropHead();
  EXPECT_EQ(queue.PeekData(out.data()), 0u);
  EXPECT_FALSE(queue.Empty());
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.TotalSize(), 0u);
  queue.DropHead();  // nothing to drop
  queue.AddData("again", 5);
  EXPECT_EQ(queue.TotalSize(), 5u);
}

// The consumer's view for one send call: the unsent bytes of the leading
// blocks in order, and partial progress across block ends.
TEST(NetBuffer, PeeksSeveralBlocksAndConsumesAcrossThem) {
  TNetBuffer queue;
  std::lock_guard lock(queue);
  iovec parts[3];
  EXPECT_EQ(queue.PeekBlocks(parts, 3), 0u);
  queue.Consume(4);  // nothing queued: nothing happens
  queue.AddData("abc", 3);
  queue.AddData("", 0);
  queue.AddData("defg", 4);
  queue.AddData("hi", 2);
  queue.AddData("jkl", 3);
  auto joined = [&](std::size_t max) {
    std::string out;
    const std::size_t n = queue.PeekBlocks(parts, max);
    for (std::size_t i = 0; i < n; ++i)
      out += std::string(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len) + "|";
    return out;
  };
  EXPECT_EQ(joined(3), "abc|defg|hi|");  // the empty block takes no slot
  queue.Consume(5);                      // "abc", the empty block and "de"
  EXPECT_EQ(joined(3), "fg|hi|jkl|");
  EXPECT_EQ(queue.TotalSize(), 4u + 2u + 3u);  // "fg"'s block still counts whole
  queue.Consume(4);
  EXPECT_EQ(joined(3), "jkl|");
  EXPECT_EQ(queue.TotalSize(), 3u);
  queue.Consume(3);
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.TotalSize(), 0u);
}

// A sent block may carry the roasted password: once dropped, its bytes are
// gone from memory, not just freed.
TEST(NetBuffer, DroppedBlocksLeaveNoCopy) {
  if (memory_scan::kSanitized) GTEST_SKIP() << "sanitizers keep copies of their own";
  const std::vector<std::uint8_t>& masked = memory_scan::kMaskedSecret;
  // Freeing overwrites the first bytes of a block: look for the tail.
  const std::vector<std::uint8_t> tail(masked.begin() + 24, masked.end());
  icq::TNetBuffer queue;
  {
    std::vector<std::uint8_t> clear(masked.size());
    for (std::size_t i = 0; i < masked.size(); ++i) clear[i] = masked[i] ^ memory_scan::kMask;
    queue.AddData(clear.data(), clear.size());
    platform::SecureWipe(clear.data(), clear.size());
  }
  queue.AddData("next", 4);
  EXPECT_EQ(memory_scan::CountMasked(getpid(), tail), 1u) << "the queued block";
  ASSERT_TRUE(queue.Advance(static_cast<std::uint16_t>(masked.size())));
  queue.DropHead();
  EXPECT_EQ(memory_scan::CountMasked(getpid(), tail), 0u);
}

// Dropped small blocks are used again: a long stream of blocks of sizes
// on both sides of the reuse limit comes out byte for byte, in order.
TEST(NetBuffer, ReusedBlocksCarryExactlyTheirOwnBytes) {
  const std::size_t sizes[] = {1, 255, 256, 257, 1000, 0, 256, 3, 40};
  icq::TNetBuffer queue;
  std::lock_guard lock(queue);
  std::string expected, got;
  std::size_t step = 0;
  for (int round = 0; round < 400; ++round) {
    for (std::size_t size : sizes) {
      std::string block(size, '\0');
      for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>('a' + (step + i) % 26);
      ++step;
      queue.AddData(block.data(), block.size());
      expected += block;
    }
    // Take out all but a little, in sends of uneven sizes.
    while (queue.TotalSize() > 300) {
      iovec parts[4];
      const std::size_t n = queue.PeekBlocks(parts, 4);
      std::size_t take = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t part = std::min<std::size_t>(parts[i].iov_len, 700 - take);
        got.append(static_cast<const char*>(parts[i].iov_base), part);
        take += part;
        if (take == 700) break;
      }
      queue.Consume(take);
    }
  }
  iovec parts[64];
  while (const std::size_t n = queue.PeekBlocks(parts, 64)) {
    std::size_t take = 0;
    for (std::size_t i = 0; i < n; ++i) {
      got.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
      take += parts[i].iov_len;
    }
    queue.Consume(take);
  }
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

}  // namespace

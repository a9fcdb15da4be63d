#pragma once
// TNetBuffer: a first-in first-out queue of byte blocks shared by two
// threads. The owner's thread appends (AddData), the socket thread peeks,
// advances and drops. The queue does not lock by itself: every caller
// brackets its calls with Lock/Unlock (or a std::lock_guard on the buffer).

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace icq {

// One queued block, allocated with room for Len bytes of data after it
// (kSmallBlock bytes for the small blocks the buffer recycles).
struct TNetBlock {
  TNetBlock* Next;
  std::uint16_t Len;  // bytes of data, at most kMaxNetBlock
  std::uint16_t Pos;  // bytes of data already sent
  unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

// Main thread appends; the socket thread peeks, advances and drops; both under Lock.
class TNetBuffer {
 public:
  // The most one block (and so one SendData call) carries.
  static constexpr std::size_t kMaxNetBlock = 65535;
  // Blocks of at most this many bytes (most packets) are kept for reuse
  // when dropped, at most kKeptBlocks of them (about 550 KiB, and only as
  // many as were ever queued at once), so a stream of packets does not
  // allocate, nor free on the other thread. A burst of answers to one
  // received chunk runs to a thousand blocks and more.
  static constexpr std::size_t kSmallBlock = 256;
  static constexpr std::size_t kKeptBlocks = 2048;

  TNetBuffer() = default;
  ~TNetBuffer();
  TNetBuffer(const TNetBuffer&) = delete;
  TNetBuffer& operator=(const TNetBuffer&) = delete;

  void Lock() { section_.lock(); }
  void Unlock() { section_.unlock(); }
  // BasicLockable, for std::lock_guard.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  // Appends one block of the first min(Len, 65535) bytes of Buffer.
  void AddData(const void* Buffer, std::size_t Len);
  // Copies the unsent bytes of the first block to Dest (room for 65535
  // bytes) and returns their count; 0 when there are none.
  std::uint32_t PeekData(void* Dest) const;
  // Marks Count more bytes of the first block sent; true when the block is
  // used up (or there is no block).
  bool Advance(std::uint16_t Count);
  void DropHead();
  // Points `Out` at the unsent bytes of up to `Max` leading blocks and
  // returns how many it filled. Only the consumer drops blocks, so the
  // bytes stay valid outside the lock until it consumes them.
  std::size_t PeekBlocks(iovec* Out, std::size_t Max) const;
  // Marks Count more bytes sent from the head on and drops every block
  // used up, as Advance and DropHead do one block at a time.
  void Consume(std::size_t Count);
  void Clear();
  // Moves every block of `from` (private to the caller, or locked too) to
  // the end of this queue, and gives `from` this queue's spare blocks in
  // exchange, so a producer that fills a private buffer keeps reusing them.
  void TakeAll(TNetBuffer& from);
  // Sum of Len over all blocks.
  std::uint32_t TotalSize() const;
  bool Empty() const { return head_ == nullptr; }

 private:
  TNetBlock* NewBlock(std::size_t len);
  void FreeBlock(TNetBlock* block);

  TNetBlock* head_ = nullptr;
  TNetBlock* tail_ = nullptr;   // last block, so appending does not walk the chain
  std::size_t total_ = 0;       // sum of Len, so the size is known without a walk
  TNetBlock* spare_ = nullptr;  // dropped small blocks, wiped, for reuse
  std::size_t spare_count_ = 0;
  std::mutex section_;
};

}  // namespace icq

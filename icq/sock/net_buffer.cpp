/*
 * Implements the block queue: appended bytes become blocks chained from head_ to tail_, with
 * total_ kept in step. The consumer either copies one block at a time (PeekData, Advance,
 * DropHead) or gathers several at once (PeekBlocks, Consume). Every dropped block is wiped, and
 * small ones go to a spare list that NewBlock draws from, so steady packet traffic reuses memory.
 * TakeAll splices a private buffer onto this one and swaps their spare lists.
 */
#include "icq/sock/net_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/secure_wipe.h"

namespace icq {

// Clear wipes each queued block and then frees or parks it; the spare list, already wiped, is
// freed after that.
TNetBuffer::~TNetBuffer() {
  Clear();
  while (spare_) {
    TNetBlock* block = spare_;
    spare_ = block->Next;
    block->~TNetBlock();
    ::operator delete(block);
  }
}

TNetBlock* TNetBuffer::NewBlock(std::size_t len) {
  TNetBlock* block;
  // A recycled block always has kSmallBlock bytes of room, so only requests that fit may take one;
  // Next and Pos are reset because it last held a dropped block.
  if (len <= kSmallBlock && spare_) {
    block = spare_;
    spare_ = block->Next;
    --spare_count_;
    block->Next = nullptr;
    block->Len = static_cast<std::uint16_t>(len);
    block->Pos = 0;
    return block;
  }
  // Small requests get the full kSmallBlock room so the block can later serve any small size; e.g.
  // a 40-byte packet allocates the header plus 256 bytes.
  void* raw = ::operator new(sizeof(TNetBlock) + (len <= kSmallBlock ? kSmallBlock : len));
  return new (raw) TNetBlock{nullptr, static_cast<std::uint16_t>(len), 0};
}

void TNetBuffer::FreeBlock(TNetBlock* block) {
  // Sent bytes may carry the roasted password: they do not outlive the block.
  platform::SecureWipe(block->Data(), block->Len);
  // Blocks larger than kSmallBlock, or any past kKeptBlocks spares, are freed at once.
  if (block->Len <= kSmallBlock && spare_count_ < kKeptBlocks) {
    block->Next = spare_;
    spare_ = block;
    ++spare_count_;
    return;
  }
  block->~TNetBlock();
  ::operator delete(block);
}

void TNetBuffer::AddData(const void* Buffer, std::size_t Len) {
  // Bytes past 65535 are left out because Len is 16 bits; a zero length still appends an empty
  // block.
  const std::size_t len = std::min(Len, kMaxNetBlock);
  TNetBlock* block = NewBlock(len);
  if (len) std::memcpy(block->Data(), Buffer, len);
  if (tail_)
    tail_->Next = block;
  else
    head_ = block;
  tail_ = block;
  total_ += len;
}

std::uint32_t TNetBuffer::PeekData(void* Dest) const {
  // A head block with nothing unsent yields 0 and is not dropped here.
  if (!head_ || head_->Pos >= head_->Len) return 0;
  const std::uint32_t n = head_->Len - head_->Pos;
  std::memcpy(Dest, head_->Data() + head_->Pos, n);
  return n;
}

bool TNetBuffer::Advance(std::uint16_t Count) {
  if (!head_) return true;
  // Saturate rather than wrap the 16-bit position.
  const std::uint32_t pos = std::min<std::uint32_t>(head_->Pos + Count, 0xFFFF);
  head_->Pos = static_cast<std::uint16_t>(pos);
  return head_->Pos >= head_->Len;
}

void TNetBuffer::DropHead() {
  TNetBlock* block = head_;
  if (!block) return;
  head_ = block->Next;
  if (!head_) tail_ = nullptr;
  // total_ counts each block's whole Len, sent or not, so it falls only when a block leaves.
  total_ -= block->Len;
  FreeBlock(block);
}

std::size_t TNetBuffer::PeekBlocks(iovec* Out, std::size_t Max) const {
  std::size_t n = 0;
  for (TNetBlock* block = head_; block && n < Max; block = block->Next) {
    // Used-up blocks are skipped rather than dropped, since this method is const.
    if (block->Pos >= block->Len) continue;
    Out[n].iov_base = block->Data() + block->Pos;
    Out[n].iov_len = block->Len - block->Pos;
    ++n;
  }
  return n;
}

void TNetBuffer::Consume(std::size_t Count) {
  while (head_) {
    const std::size_t left = head_->Len - head_->Pos;
    // E.g. blocks with 100 and 50 unsent bytes and Count 120: the first is dropped, Count becomes
    // 20, and the second's Pos moves on by 20.
    if (Count < left) {
      head_->Pos = static_cast<std::uint16_t>(head_->Pos + Count);
      return;
    }
    Count -= left;
    DropHead();
  }
}

void TNetBuffer::Clear() {
  while (head_) DropHead();
}

void TNetBuffer::TakeAll(TNetBuffer& from) {
  if (from.head_) {
    if (tail_)
      tail_->Next = from.head_;
    else
      head_ = from.head_;
    tail_ = from.tail_;
    total_ += from.total_;
    from.head_ = from.tail_ = nullptr;
    from.total_ = 0;
  }
  // The spare lists swap even when from holds no blocks.
  std::swap(spare_, from.spare_);
  std::swap(spare_count_, from.spare_count_);
}

std::uint32_t TNetBuffer::TotalSize() const { return static_cast<std::uint32_t>(total_); }

}  // namespace icq

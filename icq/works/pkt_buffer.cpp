/*
 * Writes and reads packet fields at a TPktBuffer's 16-bit Position cursor, and keeps a per-thread
 * pool of zeroed buffers. Every writer goes through Room, so bytes beyond Data are dropped and
 * Position stops at the end; readers return 0 or empty text once Position is past PKT_READ_LIMIT,
 * and string reads are clipped. A FLAP frame is built by PutFlapHeader, then the SNAC header and
 * payload, then FinishFlap, which patches the length word. TPooledPkt lends a pooled buffer and
 * zeroes what was used when destroyed.
 */
#include "icq/works/pkt_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace icq {
namespace {

constexpr std::size_t kEnd = PKT_BUFFER_SIZE;

// A size outside 0..4 is clamped: 6 moves 4 bytes, -1 none.
int ClampSize(int size) { return std::clamp(size, 0, 4); }

// How many of `count` bytes still fit at Position.
std::size_t Room(const TPktBuffer& pkt, std::size_t count) {
  if (pkt.Position >= kEnd) return 0;
  return std::min(count, kEnd - pkt.Position);
}

// The raw mover: copies bytes in order, clipped at the end of Data.
void PutRaw(TPktBuffer& pkt, const void* source, std::size_t count) {
  const std::size_t n = Room(pkt, count);
  if (n == 0) return;
  std::memcpy(pkt.Data + pkt.Position, source, n);
  pkt.Position = static_cast<std::uint16_t>(pkt.Position + n);
}

// Moves Position forward on the read side, never past the end of Data and
// never backwards (a Position a caller set beyond the end stays put), so
// the 16-bit cursor cannot wrap round to the start of the packet.
void Advance(TPktBuffer& pkt, std::size_t count) {
  if (pkt.Position >= kEnd) return;
  pkt.Position = static_cast<std::uint16_t>(std::min(kEnd, pkt.Position + count));
}

bool PastReadLimit(const TPktBuffer& pkt) { return pkt.Position > PKT_READ_LIMIT; }

}  // namespace

void ResetPkt(TPktBuffer& pkt) { pkt.Position = 0; }

void detail::PutIntBEAnySize(TPktBuffer& pkt, std::uint32_t value, int size) {
  // Clipping keeps the least significant bytes, most significant of them first.
  const std::size_t n = Room(pkt, static_cast<std::size_t>(ClampSize(size)));
  for (std::size_t i = 0; i < n; ++i)
    pkt.Data[pkt.Position + i] = static_cast<std::uint8_t>(value >> (8 * (n - 1 - i)));
  pkt.Position = static_cast<std::uint16_t>(pkt.Position + n);
}

void PutIntLE(TPktBuffer& pkt, std::uint32_t value, int size) {
  // Clipping keeps the low bytes here as well, as they come first.
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  PutRaw(pkt, bytes, static_cast<std::size_t>(ClampSize(size)));
}

void PutBytes(TPktBuffer& pkt, const void* source, std::size_t count) {
  if (source == nullptr) return;
  PutRaw(pkt, source, count);
}

void PutRawStr(TPktBuffer& pkt, std::string_view text) { PutRaw(pkt, text.data(), text.size()); }

void PutStr8(TPktBuffer& pkt, std::string_view text) {
  // A one-byte count: only the low byte of the size is written.
  PutIntBE(pkt, static_cast<std::uint32_t>(text.size()), 1);
  PutRawStr(pkt, text);
}

void PutStr16(TPktBuffer& pkt, std::string_view text) {
  PutIntBE(pkt, static_cast<std::uint32_t>(text.size()), 2);
  PutRawStr(pkt, text);
}

void PutZStrLE(TPktBuffer& pkt, std::string_view text) {
  if (text.empty()) {
    PutIntLE(pkt, 0, 2);
    return;
  }
  // The count includes the terminator: "abc" gives 04 00 61 62 63 00, an empty text just 00 00.
  PutIntLE(pkt, static_cast<std::uint32_t>(text.size() + 1), 2);
  PutRawStr(pkt, text);
  PutIntBE(pkt, 0, 1);
}

// Decimal text with a one-byte count: UIN 12345 gives 05 then "12345".
void PutUINStr(TPktBuffer& pkt, std::uint32_t uin) { PutStr8(pkt, Int64ToText(uin)); }

void PutTLVInt(TPktBuffer& pkt, std::uint16_t type, int size, std::uint32_t value) {
  PutIntBE(pkt, type, 2);
  // The length word carries the clamped size, so a size of 6 is announced as 4.
  PutIntBE(pkt, static_cast<std::uint32_t>(ClampSize(size)), 2);
  PutIntBE(pkt, value, size);
}

void PutTLVStr(TPktBuffer& pkt, std::uint16_t type, std::string_view text) {
  PutIntBE(pkt, type, 2);
  PutStr16(pkt, text);
}

void PutTLVBytes(TPktBuffer& pkt, std::uint16_t type, std::uint16_t length, const void* source) {
  PutIntBE(pkt, type, 2);
  PutIntBE(pkt, length, 2);
  PutBytes(pkt, source, length);
}

void PutFlapHeader(TPktBuffer& pkt, std::uint8_t channel, std::uint16_t& sequence) {
  ResetPkt(pkt);
  PutIntBE(pkt, FLAP_MARKER, 1);
  PutIntBE(pkt, channel, 1);
  PutIntBE(pkt, sequence, 2);
  PutIntBE(pkt, 0, 2);  // length, filled in by FinishFlap
  // Post-increments the caller's counter, wrapping from 0xFFFF to 0, so each frame takes the next
  // number.
  sequence = static_cast<std::uint16_t>(sequence + 1);
}

// Parameters take request_id before flags, but the wire order is family, subtype, flags, then the
// 4-byte request id.
void PutSnacHeader(TPktBuffer& pkt, std::uint16_t family, std::uint16_t subtype,
                   std::uint32_t request_id, std::uint16_t flags) {
  PutIntBE(pkt, family, 2);
  PutIntBE(pkt, subtype, 2);
  PutIntBE(pkt, flags, 2);
  PutIntBE(pkt, request_id, 4);
}

void FinishFlap(TPktBuffer& pkt) {
  // A buffer shorter than a header has no data: its length is 0, not a
  // wrapped-round 65530-odd.
  const int length = std::max(0, pkt.Position - FLAP_HEADER_SIZE);
  // Written BE into the zero placeholder PutFlapHeader left at offsets 4 and 5; call this after
  // the last payload byte.
  pkt.Data[4] = static_cast<std::uint8_t>(length >> 8);
  pkt.Data[5] = static_cast<std::uint8_t>(length);
}

std::uint32_t detail::ReadIntBEAnySize(TPktBuffer& pkt, int size) {
  size = ClampSize(size);
  // Past the limit, or with size 0, Position stays and the result is 0, which a caller cannot tell
  // from a real zero.
  if (size == 0 || PastReadLimit(pkt)) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | pkt.Data[pkt.Position + i];
  pkt.Position = static_cast<std::uint16_t>(pkt.Position + size);
  return v;
}

std::uint32_t ReadIntLE(TPktBuffer& pkt, int size) {
  size = ClampSize(size);
  if (size == 0 || PastReadLimit(pkt)) return 0;
  std::uint32_t v = 0;
  // Bytes are folded from the last to the first, so 01 02 with size 2 gives 0x0201.
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | pkt.Data[pkt.Position + i];
  pkt.Position = static_cast<std::uint16_t>(pkt.Position + size);
  return v;
}

void ReadChars(TPktBuffer& pkt, std::int32_t count, std::string& text) {
  text.clear();
  // A count of 0 or less, as a 32-bit length of 2^31 or more becomes, gives empty text and leaves
  // Position.
  if (count <= 0 || pkt.Position >= kEnd) return;
  // Up to the end of Data, and no byte past the read limit but the first.
  const std::size_t start = pkt.Position;
  const std::size_t stop =
      start > static_cast<std::size_t>(PKT_READ_LIMIT) ? start + 1 : PKT_READ_LIMIT + 1;
  // Starting at PKT_READ_LIMIT - 2 with count 10, stop - start is 3, so three bytes are read.
  const std::size_t n = std::min({static_cast<std::size_t>(count), kEnd - start, stop - start});
  text.assign(reinterpret_cast<const char*>(pkt.Data) + start, n);
  pkt.Position = static_cast<std::uint16_t>(start + n);
}

void ReadStr8(TPktBuffer& pkt, std::string& text) {
  ReadChars(pkt, static_cast<std::int32_t>(ReadIntBE(pkt, 1)), text);
}

void ReadStr16(TPktBuffer& pkt, std::string& text) {
  ReadChars(pkt, static_cast<std::int32_t>(ReadIntBE(pkt, 2)), text);
}

void ReadStr32LE(TPktBuffer& pkt, std::string& text) {
  ReadChars(pkt, static_cast<std::int32_t>(ReadIntLE(pkt, 4)), text);
}

void ReadZStrLE(TPktBuffer& pkt, std::string& text) {
  const auto n = static_cast<std::int32_t>(ReadIntLE(pkt, 2));
  // The count includes the terminator, so one less is read; the terminator is then stepped over.
  ReadChars(pkt, n - 1, text);
  Advance(pkt, 1);  // the terminator, unread
}

void ReadTLVStr(TPktBuffer& pkt, std::uint16_t& type, std::string& text) {
  type = static_cast<std::uint16_t>(ReadIntBE(pkt, 2));
  const auto length = static_cast<std::int32_t>(ReadIntBE(pkt, 2));
  ReadChars(pkt, length, text);
}

void SkipTLV(TPktBuffer& pkt, std::uint16_t& type) {
  type = static_cast<std::uint16_t>(ReadIntBE(pkt, 2));
  const std::uint32_t length = ReadIntBE(pkt, 2);
  // The skip is clipped at the end of Data, so a large length cannot wrap Position.
  Advance(pkt, length);
}

void ReadSnacHeader(TPktBuffer& pkt, TSnacHeader& header) {
  // Cleared first, so a header past the read limit reads as all zero; Position still advances,
  // clipped.
  header = TSnacHeader{};
  if (!PastReadLimit(pkt)) {
    // At or below the limit all ten bytes lie inside Data.
    const std::uint8_t* p = pkt.Data + pkt.Position;
    header.Family = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    header.SubType = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
    header.Flags = static_cast<std::uint16_t>(p[4] << 8 | p[5]);
    header.RequestId = static_cast<std::uint32_t>(p[6]) << 24 |
                       static_cast<std::uint32_t>(p[7]) << 16 |
                       static_cast<std::uint32_t>(p[8]) << 8 | p[9];
  }
  Advance(pkt, SNAC_HEADER_SIZE);
}

std::string Int64ToText(std::int64_t value) { return std::to_string(value); }

std::int64_t TextToInt64(std::string_view text) {
  // Leading blanks and tabs are skipped and parsing stops at the first non-digit, so "12ab" gives
  // 12 and text without digits gives 0.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  // A lone $, x or X, or a 0x or 0X prefix, selects hexadecimal.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    const unsigned base = hex ? 16 : 10;
    // Once overflow is set, later digits no longer change the magnitude.
    if (magnitude > (kMax - digit) / base)
      overflow = true;
    else
      magnitude = magnitude * base + digit;
  }
  constexpr std::uint64_t kPosMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // "$FFFFFFFFFFFFFFFF" gives -1 and "-0x10" gives -16; hexadecimal past 64 bits falls through and
  // saturates like decimal.
  if (hex && !overflow) {
    // Hexadecimal is a bit pattern: 16 digits may set the sign bit.
    const auto bits = static_cast<std::int64_t>(magnitude);
    return negative ? static_cast<std::int64_t>(0 - magnitude) : bits;
  }
  if (negative) {
    // kPosMax + 1 is allowed, so "-9223372036854775808" gives the minimum exactly; anything larger
    // saturates to it.
    if (overflow || magnitude > kPosMax + 1) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (overflow || magnitude > kPosMax) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(magnitude);
}

std::uint32_t HexTextToInt(std::string_view text) {
  std::uint32_t v = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    // The shift drops digits beyond the last eight, so "123456789" gives 0x23456789.
    v = (v << 4) | digit;
  }
  return v;
}

std::uint16_t SwapBytes16(std::uint16_t value) {
  return static_cast<std::uint16_t>(value << 8 | value >> 8);
}

std::uint32_t SwapBytes32(std::uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

namespace {

// Buffers returned to the pool are all zero. A few are kept per thread.
struct TPktPool {
  // Up to eight buffers are kept per thread; further returns are deleted.
  static constexpr std::size_t kKept = 8;
  std::vector<std::unique_ptr<TPktBuffer>> free;
};
// thread_local, so a TPooledPkt destroyed on another thread returns its buffer to that thread's
// pool.
thread_local TPktPool pkt_pool;

}  // namespace

TPooledPkt::TPooledPkt() {
  if (pkt_pool.free.empty()) {
    pkt_ = new TPktBuffer();
  } else {
    // Takes the most recently returned buffer, already zeroed by the destructor that returned it.
    pkt_ = pkt_pool.free.back().release();
    pkt_pool.free.pop_back();
  }
}

TPooledPkt::~TPooledPkt() {
  // Zeroes up to the larger of touched_ and Position, capped at PKT_BUFFER_SIZE, keeping the
  // pool's all-zero rule even when Position was lowered, as by ResetPkt, after bytes were written.
  const std::size_t end =
      std::min(std::max<std::size_t>(touched_, pkt_->Position), PKT_BUFFER_SIZE);
  std::memset(pkt_->Data, 0, end);
  pkt_->Position = 0;
  if (pkt_pool.free.size() < TPktPool::kKept)
    pkt_pool.free.emplace_back(pkt_);
  else
    delete pkt_;
}

}  // namespace icq

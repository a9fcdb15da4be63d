#pragma once
// The packet buffer every packet is built and parsed in, with its bounded
// write and read primitives, the FLAP and SNAC headers, TLVs and a few
// numeric conversions.
//
// No operation fails: writes are clipped at the end of Data, and reads that
// start past PKT_READ_LIMIT give 0 or empty text. A short or damaged packet
// therefore shows up only as zero or cut field values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "icq/works/oscar_numbers.h"

namespace icq {

inline constexpr int FLAP_HEADER_SIZE = 6;
inline constexpr int SNAC_HEADER_SIZE = 10;
inline constexpr std::size_t PKT_BUFFER_SIZE = 8192;
// Reads go ahead only while Position is at most this value.
inline constexpr int PKT_READ_LIMIT = 8100;

struct TPktBuffer {
  // The packet bytes; a FLAP frame starts at index 0. Zeroed on creation,
  // so reading what was never written gives zeros.
  std::uint8_t Data[PKT_BUFFER_SIZE]{};
  // Next index to write or read. Writes keep it at most PKT_BUFFER_SIZE, and
  // so do reads; only a caller can set it beyond.
  std::uint16_t Position = 0;
};

// A packet buffer borrowed from the calling thread's pool, for the hot
// paths: zeroed as a new one is, without clearing 8 KiB each time. On return
// the bytes before Position, or before the end given to Touch if that is
// further, are cleared again, which also wipes what the packet held. So it
// suits packets written front to back, and frames copied in and only read
// (Touch marks their end). Nested borrows get buffers of their own.
class TPooledPkt {
 public:
  TPooledPkt();
  ~TPooledPkt();
  TPooledPkt(const TPooledPkt&) = delete;
  TPooledPkt& operator=(const TPooledPkt&) = delete;
  TPktBuffer& operator*() { return *pkt_; }
  TPktBuffer* operator->() { return pkt_; }
  void Touch(std::size_t end) {
    if (end > touched_) touched_ = end;
  }

 private:
  TPktBuffer* pkt_;
  std::size_t touched_ = 0;
};

// The six bytes of a FLAP header, decoded (16-bit fields in host order).
struct TFlapHeader {
  std::uint8_t Marker = 0;
  std::uint8_t Channel = 0;
  std::uint16_t Sequence = 0;
  std::uint16_t Length = 0;  // bytes of data after the header
};

// The ten bytes of a SNAC header, decoded (host order).
struct TSnacHeader {
  std::uint16_t Family = 0;
  std::uint16_t SubType = 0;
  std::uint16_t Flags = 0;
  std::uint32_t RequestId = 0;
};

// --- Writing: each advances Position by the bytes actually written. ------
// Integer sizes are 1 to 4; only the low `size` bytes of value are used.
// Larger sizes count as 4, sizes of 0 or less write nothing.

void ResetPkt(TPktBuffer& pkt);
namespace detail {
void PutIntBEAnySize(TPktBuffer& pkt, std::uint32_t value, int size);
std::uint32_t ReadIntBEAnySize(TPktBuffer& pkt, int size);
}  // namespace detail
// Whole 16- and 32-bit fields with room for them are written inline: a
// packet build makes dozens of these calls.
inline void PutIntBE(TPktBuffer& pkt, std::uint32_t value, int size) {
  const std::size_t at = pkt.Position;
  if (size == 2 && at + 2 <= PKT_BUFFER_SIZE) {
    pkt.Data[at] = static_cast<std::uint8_t>(value >> 8);
    pkt.Data[at + 1] = static_cast<std::uint8_t>(value);
    pkt.Position = static_cast<std::uint16_t>(at + 2);
  } else if (size == 4 && at + 4 <= PKT_BUFFER_SIZE) {
    pkt.Data[at] = static_cast<std::uint8_t>(value >> 24);
    pkt.Data[at + 1] = static_cast<std::uint8_t>(value >> 16);
    pkt.Data[at + 2] = static_cast<std::uint8_t>(value >> 8);
    pkt.Data[at + 3] = static_cast<std::uint8_t>(value);
    pkt.Position = static_cast<std::uint16_t>(at + 4);
  } else {
    detail::PutIntBEAnySize(pkt, value, size);
  }
}
void PutIntLE(TPktBuffer& pkt, std::uint32_t value, int size);
void PutBytes(TPktBuffer& pkt, const void* source, std::size_t count);
void PutRawStr(TPktBuffer& pkt, std::string_view text);
// 1-byte length (the length modulo 256), then every character.
void PutStr8(TPktBuffer& pkt, std::string_view text);
// 2-byte BE length (modulo 65536), then every character.
void PutStr16(TPktBuffer& pkt, std::string_view text);
// Empty text: 00 00. Otherwise LE16 (length + 1), the characters, a zero.
void PutZStrLE(TPktBuffer& pkt, std::string_view text);
// The UIN's decimal text, byte-counted.
void PutUINStr(TPktBuffer& pkt, std::uint32_t uin);
void PutTLVInt(TPktBuffer& pkt, std::uint16_t type, int size, std::uint32_t value);
void PutTLVStr(TPktBuffer& pkt, std::uint16_t type, std::string_view text);
void PutTLVBytes(TPktBuffer& pkt, std::uint16_t type, std::uint16_t length, const void* source);

// Restarts the buffer with a FLAP header carrying `sequence` and a zero
// length, then advances the counter (wrapping 65535 -> 0). Position ends at 6.
void PutFlapHeader(TPktBuffer& pkt, std::uint8_t channel, std::uint16_t& sequence);
inline void PutFlapHeader(TPktBuffer& pkt, TFlapChannel channel, std::uint16_t& sequence) {
  PutFlapHeader(pkt, static_cast<std::uint8_t>(channel), sequence);
}
// Wire order is family, subtype, flags, request id; note the argument order.
void PutSnacHeader(TPktBuffer& pkt, std::uint16_t family, std::uint16_t subtype,
                   std::uint32_t request_id, std::uint16_t flags);
inline void PutSnacHeader(TPktBuffer& pkt, TSnacId snac, std::uint32_t request_id,
                          std::uint16_t flags) {
  PutSnacHeader(pkt, snac.Family, snac.SubType, request_id, flags);
}
// Stores Position - 6 as the FLAP length (bytes 4 and 5); Position stays.
void FinishFlap(TPktBuffer& pkt);

// --- Reading: each advances Position by what it consumed. ---------------

inline std::uint32_t ReadIntBE(TPktBuffer& pkt, int size) {
  const std::size_t at = pkt.Position;
  if (size == 2 && at <= static_cast<std::size_t>(PKT_READ_LIMIT)) {
    pkt.Position = static_cast<std::uint16_t>(at + 2);
    return static_cast<std::uint32_t>(pkt.Data[at] << 8 | pkt.Data[at + 1]);
  }
  return detail::ReadIntBEAnySize(pkt, size);
}
std::uint32_t ReadIntLE(TPktBuffer& pkt, int size);
// Up to `count` bytes; stops once Position has passed PKT_READ_LIMIT (the
// byte at the limit is still read) or reached the end of Data.
void ReadChars(TPktBuffer& pkt, std::int32_t count, std::string& text);
void ReadStr8(TPktBuffer& pkt, std::string& text);
void ReadStr16(TPktBuffer& pkt, std::string& text);
// 4-byte LE length taken as signed: 2^31 or more reads nothing.
void ReadStr32LE(TPktBuffer& pkt, std::string& text);
// LE16 n, n - 1 characters, then one byte stepped over unread (always).
void ReadZStrLE(TPktBuffer& pkt, std::string& text);
void ReadTLVStr(TPktBuffer& pkt, std::uint16_t& type, std::string& text);
// Steps over the value whatever its length, stopping at the end of Data.
void SkipTLV(TPktBuffer& pkt, std::uint16_t& type);
// Decodes the 10 bytes at Position and advances by 10. Started past the read
// limit, the header comes out all zero.
void ReadSnacHeader(TPktBuffer& pkt, TSnacHeader& header);

// --- Numeric conversions. ------------------------------------------------

std::string Int64ToText(std::int64_t value);
// Leading blanks, optional sign, then decimal digits up to the first
// non-digit; a "$", "x" or "0x" prefix reads hexadecimal digits instead.
// No digits give 0; decimal values beyond 64 bits saturate.
std::int64_t TextToInt64(std::string_view text);
// Hexadecimal text, most significant digit first; the empty text gives 0.
// Upper-case digits are accepted too, any other character counts as 0.
std::uint32_t HexTextToInt(std::string_view text);
std::uint16_t SwapBytes16(std::uint16_t value);
std::uint32_t SwapBytes32(std::uint32_t value);

}  // namespace icq

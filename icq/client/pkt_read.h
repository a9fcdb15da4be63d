#pragma once
// Reading helpers the server-packet handlers share on top of the packet
// buffer's bounded readers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "icq/works/pkt_buffer.h"

namespace icq {

// Steps over `count` bytes. The cursor stops at the end of Data, where every
// later read gives zeros and empty texts.
inline void SkipBytes(TPktBuffer& pkt, std::size_t count) {
  const std::size_t next = static_cast<std::size_t>(pkt.Position) + count;
  pkt.Position = static_cast<std::uint16_t>(next > PKT_BUFFER_SIZE ? PKT_BUFFER_SIZE : next);
}

// The value of the TLV that starts at the cursor, seen on its own: `scoped`
// (a fresh, zeroed buffer) gets the value's `length` bytes at the same
// offsets as in `pkt` and the same Position, so fields read past the value's
// end come out as zeros instead of the bytes of whatever follows. Returns
// the offset just after the value; `pkt` does not move.
inline std::size_t ScopeTLV(const TPktBuffer& pkt, std::size_t length, TPktBuffer& scoped) {
  const std::size_t start = pkt.Position < PKT_BUFFER_SIZE ? pkt.Position : PKT_BUFFER_SIZE;
  const std::size_t end = std::min(start + length, PKT_BUFFER_SIZE);
  std::memcpy(scoped.Data + start, pkt.Data + start, end - start);
  scoped.Position = pkt.Position;
  return end;
}

// Text readers for a scoped value that ends at `end`: a count that runs past
// the end is cut there, so a text never takes in zeros or foreign bytes.
inline std::int32_t CharsBefore(const TPktBuffer& pkt, std::int64_t count, std::size_t end) {
  const std::int64_t left = end > pkt.Position ? static_cast<std::int64_t>(end - pkt.Position) : 0;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, left));
}
inline void ReadCharsWithin(TPktBuffer& pkt, std::int64_t count, std::size_t end,
                            std::string& text) {
  ReadChars(pkt, CharsBefore(pkt, count, end), text);
}
// LE16 n, n - 1 characters, then the terminator stepped over.
inline void ReadZStrLEWithin(TPktBuffer& pkt, std::size_t end, std::string& text) {
  const std::int64_t n = ReadIntLE(pkt, 2);
  ReadCharsWithin(pkt, n - 1, end, text);
  SkipBytes(pkt, 1);  // the terminator
}
// 4-byte LE length taken as signed, then the characters.
inline void ReadStr32LEWithin(TPktBuffer& pkt, std::size_t end, std::string& text) {
  const auto n = static_cast<std::int32_t>(ReadIntLE(pkt, 4));
  ReadCharsWithin(pkt, n, end, text);
}
inline void ReadStr16Within(TPktBuffer& pkt, std::size_t end, std::string& text) {
  ReadCharsWithin(pkt, ReadIntBE(pkt, 2), end, text);
}

}  // namespace icq

#pragma once
// Reading helpers the server-packet handlers share on top of the packet
// buffer's bounded readers.

#include <cstddef>

#include "icq/works/pkt_buffer.h"

namespace icq {

// Steps over `count` bytes. The cursor stops at the end of Data, where every
// later read gives zeros and empty texts.
inline void SkipBytes(TPktBuffer& pkt, std::size_t count) {
  const std::size_t next = static_cast<std::size_t>(pkt.Position) + count;
  pkt.Position = static_cast<std::uint16_t>(next > PKT_BUFFER_SIZE ? PKT_BUFFER_SIZE : next);
}

}  // namespace icq

#pragma once
// Packet buffers as hex, for the builder and parser tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "icq/works/pkt_buffer.h"
#include "support/hex.h"

namespace testsupport {

// Bytes [from, to) of a packet buffer, as hex.
std::string PktHex(const icq::TPktBuffer& pkt, std::size_t from, std::size_t to);
// What a builder produced: bytes 0..Position-1, as hex and as bytes.
std::string BuiltHex(const icq::TPktBuffer& pkt);
Bytes BuiltBytes(const icq::TPktBuffer& pkt);
// A buffer holding `hex` at index `at`, Position at `at`.
icq::TPktBuffer PktFrom(std::string_view hex, std::uint16_t at = 0);

}  // namespace testsupport

/*
 * Turns TPktBuffer contents into hex and builds buffers from hex for the packet builder and parser
 * tests, all through the shared hex helpers.
 */
#include "support/pkt_hex.h"

#include <stdexcept>

namespace testsupport {

std::string PktHex(const icq::TPktBuffer& pkt, std::size_t from, std::size_t to) {
  return Hex(std::string_view(reinterpret_cast<const char*>(pkt.Data) + from, to - from));
}

std::string BuiltHex(const icq::TPktBuffer& pkt) { return PktHex(pkt, 0, pkt.Position); }

Bytes BuiltBytes(const icq::TPktBuffer& pkt) { return Bytes(pkt.Data, pkt.Data + pkt.Position); }

icq::TPktBuffer PktFrom(std::string_view hex, std::uint16_t at) {
  icq::TPktBuffer pkt;
  const std::string bytes = Unhex(hex);
  // With at = 4 and three bytes, the bytes land in Data[4..6] and Position is 4, so a parser
  // starts reading at the first of them.
  if (at + bytes.size() > sizeof pkt.Data)
    throw std::invalid_argument("hex longer than a packet buffer");
  for (std::size_t i = 0; i < bytes.size(); ++i)
    pkt.Data[at + i] = static_cast<std::uint8_t>(bytes[i]);
  pkt.Position = at;
  return pkt;
}

}  // namespace testsupport

#pragma once
// Hex helpers for the codec tests: expected bytes are written as hex text.

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "icq/works/pkt_buffer.h"

namespace testutil {

// "2A 02 00 01" (blanks optional) -> the bytes as a std::string.
inline std::string Unhex(std::string_view hex) {
  std::string out;
  int half = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("bad hex");
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (half < 0) {
      half = v;
    } else {
      out += static_cast<char>(half << 4 | v);
      half = -1;
    }
  }
  if (half >= 0) throw std::invalid_argument("odd hex");
  return out;
}

inline std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Bytes [from, to) of a packet buffer, as hex.
inline std::string PktHex(const icq::TPktBuffer& pkt, std::size_t from, std::size_t to) {
  return Hex(std::string_view(reinterpret_cast<const char*>(pkt.Data) + from, to - from));
}

// What a builder produced: bytes 0..Position-1.
inline std::string Built(const icq::TPktBuffer& pkt) { return PktHex(pkt, 0, pkt.Position); }

// A buffer holding `hex` at index 0, Position 0.
inline icq::TPktBuffer PktFrom(std::string_view hex, std::uint16_t at = 0) {
  icq::TPktBuffer pkt;
  const std::string bytes = Unhex(hex);
  for (std::size_t i = 0; i < bytes.size(); ++i) pkt.Data[at + i] = static_cast<std::uint8_t>(bytes[i]);
  pkt.Position = at;
  return pkt;
}

}  // namespace testutil

/*
 * Converts between hex text and byte vectors, so client tests can write expected packets as hex
 * and print mismatches readably. Hex and ToHex round-trip, Built copies the written part of a
 * packet buffer, and Cat and Str join and view byte vectors.
 */
#pragma once
// Byte helpers for the client tests: expected packets are written as hex.

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "icq/works/pkt_buffer.h"

namespace testing_bytes {

using Bytes = std::vector<std::uint8_t>;

// "2A 01 00 05" -> bytes; blanks and line breaks are ignored.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  int nibbles = 0;
  unsigned value = 0;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // Input is not validated: any other character yields a wrong digit rather than an error. For
    // example, "2A" gives 2*16+10 = 42.
    unsigned digit =
        std::isdigit(static_cast<unsigned char>(c))
            ? static_cast<unsigned>(c - '0')
            : static_cast<unsigned>(std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    value = value * 16 + digit;
    if (++nibbles == 2) {
      out.push_back(static_cast<std::uint8_t>(value));
      nibbles = 0;
      value = 0;
    }
  }
  // A trailing odd nibble is dropped.
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    // Output is uppercase, with pairs separated by single spaces, so it matches the text Hex
    // accepts.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Only the bytes up to Position, the part written so far, are copied.
inline Bytes Built(const icq::TPktBuffer& pkt) { return Bytes(pkt.Data, pkt.Data + pkt.Position); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace testing_bytes

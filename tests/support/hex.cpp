/*
 * Converts between bytes and spaced hex text and formats bytes for test failure messages. Unhex
 * does the strict parsing that UnhexBytes builds on, and Hex and LowerHex share one formatter that
 * differs only in its digit table.
 */
#include "support/hex.h"

#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Digits(std::string_view bytes, const char* digits) {
  std::string out;
  // Two digits and a blank per byte is one blank more than needed, so the string never
  // reallocates.
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    // The high nibble comes first: 0x2A gives '2' then 'A'.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

std::string Unhex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    // Whitespace is skipped even between the two digits of a byte, so "2 A" parses as 0x2A.
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    const int v = Digit(c);
    if (v < 0)
      throw std::invalid_argument("bad hex digit '" + std::string(1, c) +
                                  "' in: " + std::string(hex));
    // high holds the first digit of a pair until the second arrives; "2A" gives 2 << 4 | 10 =
    // 0x2A.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in: " + std::string(hex));
  return out;
}

Bytes UnhexBytes(std::string_view hex) {
  const std::string bytes = Unhex(hex);
  return Bytes(bytes.begin(), bytes.end());
}

std::string Hex(std::string_view bytes) { return Digits(bytes, "0123456789ABCDEF"); }

std::string Hex(const Bytes& bytes) {
  return Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string LowerHex(std::string_view bytes) { return Digits(bytes, "0123456789abcdef"); }

std::string Escaped(std::string_view text) {
  std::string out;
  char buf[8];
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      // The 8-byte buffer fits the four characters of \xNN and the terminator.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string Fill(std::size_t n, std::uint8_t byte) {
  return std::string(n, static_cast<char>(byte));
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace testsupport

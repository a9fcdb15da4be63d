#pragma once
// Byte helpers for the handler tables: frames are written as hex in the
// tests themselves; these only turn that text into bytes and back.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace testbytes {

// "2A 02 00 0a" -> bytes. Blanks are ignored; anything else that is not a
// hex digit is a mistake in the table and throws.
inline std::string H(const std::string& hex) {
  std::string out;
  int high = -1;
  for (char ch : hex) {
    if (ch == ' ' || ch == '\n' || ch == '\t') continue;
    int v;
    if (ch >= '0' && ch <= '9') {
      v = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      v = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      v = ch - 'A' + 10;
    } else {
      throw std::invalid_argument("bad hex digit in table: " + hex);
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits: " + hex);
  return out;
}

// n copies of one byte.
inline std::string Fill(std::size_t n, std::uint8_t byte = 0) {
  return std::string(n, static_cast<char>(byte));
}

// Bytes -> "2A 02 00 0A" (upper case, one blank between bytes).
inline std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

// Text for the event log: printable ASCII as is, everything else as \xNN,
// so that code-page bytes and control characters show in failures.
inline std::string Esc(const std::string& text) {
  std::string out;
  char buf[8];
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace testbytes

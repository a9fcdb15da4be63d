#include "app/log_text.h"

#include <algorithm>
#include <cstdio>

#include "platform/codepage.h"

namespace app {

namespace {

// Code points a terminal acts on rather than shows: C1 controls (0x9B is
// CSI), the direction marks, embeddings, overrides and isolates, and the
// line and paragraph separators.
bool Unsafe(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Length of the well-formed UTF-8 sequence at text[i] and its code point;
// 0 when the bytes there are no such sequence.
std::size_t Decode(std::string_view text, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(i + k);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return length;
}

// Shown as it is: printable ASCII but the escape character.
bool Printable(char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }

}  // namespace

void AppendLogSafeUtf8(std::string& out, std::string_view utf8) {
  out.reserve(out.size() + utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    // A run of printable ASCII goes in as it is.
    std::size_t run = i;
    while (run < utf8.size() && Printable(utf8[run])) ++run;
    if (run > i) {
      out.append(utf8.substr(i, run - i));
      i = run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    char hex[12];
    if (c < 0x80) {
      if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\t')
        out += "\\t";
      else if (c == '\\')
        out += "\\\\";
      else if (c < 0x20 || c == 0x7F) {
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = Decode(utf8, i, cp);
    if (length == 0) {  // not UTF-8: the byte alone, escaped
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
      ++i;
    } else if (Unsafe(cp)) {
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(cp));
      out += hex;
      i += length;
    } else {
      out.append(utf8.substr(i, length));
      i += length;
    }
  }
}

void AppendLogSafeAnsi(std::string& out, std::string_view ansi) {
  // Printable ASCII in a code page that keeps ASCII needs neither a
  // conversion nor escapes.
  if (platform::AnsiCpKeepsAscii() &&
      std::all_of(ansi.begin(), ansi.end(), [](char c) { return Printable(c); })) {
    out.append(ansi);
    return;
  }
  AppendLogSafeUtf8(out, platform::AnsiCpToUtf8(ansi));
}

std::string LogSafeUtf8(std::string_view utf8) {
  std::string out;
  AppendLogSafeUtf8(out, utf8);
  return out;
}

std::string LogSafeAnsi(std::string_view ansi) {
  std::string out;
  AppendLogSafeAnsi(out, ansi);
  return out;
}

}  // namespace app

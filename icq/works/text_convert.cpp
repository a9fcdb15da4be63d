#include "icq/works/text_convert.h"

#include <cstdint>

#include "platform/codepage.h"

namespace icq {

std::string Utf8CharToAnsi(std::string_view bytes) { return platform::Utf8ToAnsiCp(bytes); }

namespace {

// What a lead byte allows after it: the number of continuation bytes, and
// the range of the first one (narrower after E0, ED, F0 and F4, which
// keeps out overlong forms, surrogates and values above U+10FFFF). C0, C1
// and F5 to FF never start a character.
struct TUtf8Lead {
  int Trail;
  unsigned char Low, High;
};

TUtf8Lead Utf8Lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  return {0, 0, 0};
}

}  // namespace

std::string Utf8ToAnsi(std::string_view text) {
  // Runs of well-formed sequences are converted in one go: the ANSI code
  // pages are stateless single-byte ones, so that gives what converting them
  // one by one gives, without opening a converter per character. A broken
  // sequence is only as long as the bytes that could still have begun a
  // character (its maximal subpart): it becomes one "?", and whatever
  // follows is read afresh, so no good character is lost to it. ASCII and
  // stray continuation bytes are taken unchanged.
  std::string out;
  std::string run;
  const auto flush = [&] {
    if (run.empty()) return;
    out += platform::Utf8ToAnsiCp(run);
    run.clear();
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0xC0) {  // ASCII, or a continuation byte outside a sequence
      flush();
      out += text[i++];
      continue;
    }
    const TUtf8Lead lead = Utf8Lead(b);
    std::size_t len = 1;
    while (static_cast<int>(len) <= lead.Trail && i + len < n) {
      const auto c = static_cast<unsigned char>(text[i + len]);
      const unsigned char low = len == 1 ? lead.Low : 0x80;
      const unsigned char high = len == 1 ? lead.High : 0xBF;
      if (c < low || c > high) break;
      ++len;
    }
    if (lead.Trail > 0 && static_cast<int>(len) == lead.Trail + 1) {
      run.append(text.substr(i, len));
    } else if (lead.Trail > 0 && i + len == n) {
      break;  // cut short by the end of the text: dropped
    } else {
      flush();
      out += '?';
    }
    i += len;
  }
  flush();
  return out;
}

std::string Utf16BeToAnsi(std::string_view text) {
  // Decoded here into UTF-8, so that a lone surrogate costs one "?" and
  // never shifts the reading of the pairs after it; iconv then maps the
  // characters into the code page.
  std::string utf8;
  const auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]) << 8 |
                                      static_cast<unsigned char>(text[i + 1]));
  };
  const std::size_t n = text.size() & ~std::size_t{1};
  for (std::size_t i = 0; i < n; i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < n && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      utf8 += '?';
      continue;
    }
    if (cp < 0x80) {
      utf8 += static_cast<char>(cp);
    } else if (cp < 0x800) {
      utf8 += static_cast<char>(0xC0 | cp >> 6);
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      utf8 += static_cast<char>(0xE0 | cp >> 12);
      utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | cp >> 18);
      utf8 += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return platform::Utf8ToAnsiCp(utf8);
}

std::string AnsiToUtf16Be(std::string_view text) {
  return platform::ConvertCodePage(text, platform::AnsiCodePage(), "UTF-16BE");
}

void SplitFEPairs(std::string_view text, std::vector<std::string>& list) {
  constexpr char kSep = '\xFE';
  // Reading starts after the first separator; with none, at the start.
  const std::size_t first = text.find(kSep);
  const std::size_t start = first == std::string_view::npos ? 0 : first + 1;
  if (start + 1 >= text.size()) return;
  int k = 0;
  std::string name, value;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == kSep)
      ++k;
    else if (k % 2 == 0)
      name += text[i];
    else
      value += text[i];
    if (k == 2) {
      if (!name.empty() && !value.empty()) list.push_back(name + "=" + value);
      name.clear();
      value.clear();
      k = 0;
    }
  }
}

std::string XmlTagValue(std::string_view tag, std::string_view text) {
  std::string open, close;
  open.append("<").append(tag).append(">");
  close.append("</").append(tag).append(">");
  const std::size_t o = text.find(open);
  const std::size_t c = text.find(close);
  if (o == std::string_view::npos || c == std::string_view::npos) return {};
  const std::size_t start = o + open.size();
  if (c <= start) return {};
  return std::string(text.substr(start, c - start));
}

}  // namespace icq

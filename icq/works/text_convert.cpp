#include "icq/works/text_convert.h"

#include "platform/codepage.h"

namespace icq {

std::string Utf8CharToAnsi(std::string_view bytes) { return platform::Utf8ToAnsiCp(bytes); }

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// A well-formed UTF-8 sequence of 2 to 4 bytes (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsWellFormed(const std::string& s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t n = s.size();
  if (n < 2 || n > 4) return false;
  for (std::size_t i = 1; i < n; ++i)
    if (!IsContinuation(b(i))) return false;
  const unsigned char lead = b(0), second = b(1);
  if (n == 2) return lead >= 0xC2 && lead <= 0xDF;
  if (n == 3) {
    if (lead == 0xE0) return second >= 0xA0;
    if (lead == 0xED) return second <= 0x9F;
    return lead >= 0xE1 && lead <= 0xEF;
  }
  if (lead == 0xF0) return second >= 0x90;
  if (lead == 0xF4) return second <= 0x8F;
  return lead >= 0xF1 && lead <= 0xF3;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view text) {
  // Runs of well-formed sequences are converted in one go: the ANSI code
  // pages are stateless single-byte ones, so that gives what converting them
  // one by one gives, without opening a converter per character. Malformed
  // sequences go alone through Utf8CharToAnsi; ASCII and stray continuation
  // bytes are taken unchanged.
  std::string out;
  std::string run;
  std::string sequence;
  const auto flush = [&] {
    if (run.empty()) return;
    out += platform::Utf8ToAnsiCp(run);
    run.clear();
  };
  int pending = 0;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (pending > 0) {
      // Taken whatever its value: the lead byte said how many follow.
      sequence += ch;
      if (--pending == 0) {
        if (IsWellFormed(sequence)) {
          run += sequence;
        } else {
          flush();
          out += Utf8CharToAnsi(sequence);
        }
      }
      continue;
    }
    if (b < 0x80) {
      flush();
      out += ch;
      continue;
    }
    if ((b & 0xFC) == 0xFC) pending = 5;
    else if ((b & 0xF8) == 0xF8) pending = 4;
    else if ((b & 0xF0) == 0xF0) pending = 3;
    else if ((b & 0xE0) == 0xE0) pending = 2;
    else if ((b & 0xC0) == 0xC0) pending = 1;
    if (pending == 0) {
      flush();
      out += ch;  // a continuation byte outside a sequence
      continue;
    }
    sequence.assign(1, ch);
  }
  flush();
  return out;  // an incomplete last sequence is dropped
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
    if (text[i] == kSep) ++k;
    else if (k % 2 == 0) name += text[i];
    else value += text[i];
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

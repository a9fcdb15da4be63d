#include "icq/works/text_convert.h"

#include "platform/codepage.h"

namespace icq {

std::string Utf8CharToAnsi(std::string_view bytes) { return platform::Utf8ToAnsiCp(bytes); }

std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  std::string sequence;
  int pending = 0;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (pending > 0) {
      // Taken whatever its value: the lead byte said how many follow.
      sequence += ch;
      if (--pending == 0) out += Utf8CharToAnsi(sequence);
      continue;
    }
    if (b < 0x80) {
      out += ch;
      continue;
    }
    if ((b & 0xFC) == 0xFC) pending = 5;
    else if ((b & 0xF8) == 0xF8) pending = 4;
    else if ((b & 0xF0) == 0xF0) pending = 3;
    else if ((b & 0xE0) == 0xE0) pending = 2;
    else if ((b & 0xC0) == 0xC0) pending = 1;
    if (pending == 0) {
      out += ch;  // a continuation byte outside a sequence
      continue;
    }
    sequence.assign(1, ch);
  }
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
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t o = text.find(open);
  const std::size_t c = text.find(close);
  if (o == std::string_view::npos || c == std::string_view::npos) return {};
  const std::size_t start = o + open.size();
  if (c <= start) return {};
  return std::string(text.substr(start, c - start));
}

}  // namespace icq

// Utf8ToAnsi over arbitrary bytes: never crashes, every sequence gives at
// most as many characters as it had bytes, and converting runs of
// sequences at once gives what converting each one alone gives.

#include <cstdint>
#include <string>

#include "icq/works/text_convert.h"

namespace {

std::string OneSequenceAtATime(const std::string& text) {
  std::string out, seq;
  int pending = 0;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (pending > 0) {
      seq += ch;
      if (--pending == 0) out += icq::Utf8CharToAnsi(seq);
      continue;
    }
    if (b < 0xC0) {
      out += ch;
      continue;
    }
    pending = b >= 0xFC ? 5 : b >= 0xF8 ? 4 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    seq.assign(1, ch);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string ansi = icq::Utf8ToAnsi(text);
  if (ansi.size() > text.size()) __builtin_trap();
  if (ansi != OneSequenceAtATime(text)) __builtin_trap();
  return 0;
}

// Utf8ToAnsi over arbitrary bytes: never crashes, gives at most as many
// characters as it had bytes, and nothing reaches across an ASCII byte: the
// text converts as its two halves split just after one, and a character
// appended after any bytes comes out last.

#include <cstdint>
#include <string>

#include "icq/works/text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string ansi = icq::Utf8ToAnsi(text);
  if (ansi.size() > text.size()) __builtin_trap();
  std::size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) >= 0x80) ++ascii;
  if (ascii < text.size()) {
    const std::string halves =
        icq::Utf8ToAnsi(text.substr(0, ascii + 1)) + icq::Utf8ToAnsi(text.substr(ascii + 1));
    if (halves != ansi) __builtin_trap();
  }
  // "A", then Cyrillic capital Pe: kept after whatever came before.
  const std::string tail = icq::Utf8ToAnsi(text + "A\xD0\x9F");
  const std::string expected_tail = "A" + icq::Utf8ToAnsi("\xD0\x9F");
  if (tail.size() < expected_tail.size() ||
      tail.compare(tail.size() - expected_tail.size(), expected_tail.size(), expected_tail) != 0)
    __builtin_trap();
  return 0;
}

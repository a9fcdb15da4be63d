// Utf8ToAnsi over arbitrary bytes: never crashes, and every sequence gives
// at most as many characters as it had bytes.

#include <cstdint>
#include <string>

#include "icq/works/text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string ansi = icq::Utf8ToAnsi(text);
  if (ansi.size() > text.size()) __builtin_trap();
  return 0;
}

// RtfToPlain over arbitrary text: never crashes, passes text that is not
// RTF through unchanged, and never makes a text longer.

#include <cstdint>
#include <string>

#include "icq/works/text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string plain = icq::RtfToPlain(text);
  if (text.compare(0, 5, "{\\rtf") != 0 && plain != text) __builtin_trap();
  if (plain.size() > text.size()) __builtin_trap();
  return 0;
}

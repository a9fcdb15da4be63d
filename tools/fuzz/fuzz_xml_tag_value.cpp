// XmlTagValue over arbitrary text: the first byte gives the tag's length,
// the tag follows, the rest is the text. The result is always a piece of
// the text that follows an opening tag.

#include <algorithm>
#include <cstdint>
#include <string>

#include "icq/works/text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t tag_len = std::min<std::size_t>(data[0] % 16, input.size());
  const std::string tag = input.substr(0, tag_len);
  const std::string text = input.substr(tag_len);
  const std::string value = icq::XmlTagValue(tag, text);
  if (!value.empty() && text.find("<" + tag + ">" + value) == std::string::npos) __builtin_trap();
  return 0;
}

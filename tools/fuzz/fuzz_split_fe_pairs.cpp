// SplitFEPairs over arbitrary bytes: every line added is "name=value" with
// both halves non-empty and no separator left in it.

#include <cstdint>
#include <string>
#include <vector>

#include "icq/works/text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> list{"kept"};
  icq::SplitFEPairs(text, list);
  if (list.empty() || list[0] != "kept") __builtin_trap();
  for (std::size_t i = 1; i < list.size(); ++i) {
    const std::string& line = list[i];
    if (line.find('\xFE') != std::string::npos) __builtin_trap();
    // Names and values may hold "=" themselves; some "=" must split the line
    // into two non-empty halves.
    const std::size_t eq = line.find('=', 1);
    if (line.size() < 3 || eq == std::string::npos || eq + 1 >= line.size()) __builtin_trap();
  }
  return 0;
}

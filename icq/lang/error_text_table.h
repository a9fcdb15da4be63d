#pragma once
// Internal to the catalogue: the shape of one language's text table.

#include <cstdint>
#include <string>

namespace icq {

inline constexpr std::uint32_t kErrorTextCount = 25;

// Entry i holds the code-page bytes of message id i + 1.
using TErrorTextTable = const char* const[kErrorTextCount];

// Sets `text` to the table's entry for `id` and returns true when id is
// 1..25; leaves `text` alone and returns false otherwise.
inline bool PickErrorText(TErrorTextTable& table, std::uint32_t id, std::string& text) {
  if (id < 1 || id > kErrorTextCount) return false;
  text = table[id - 1];
  return true;
}

}  // namespace icq

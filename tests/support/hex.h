#pragma once
// Hex text to bytes and back, for tests that write expected bytes as hex.
// Parsing is strict: a stray character or a lone digit is a mistake in the
// test and throws, so it can never turn into silent zero bytes.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// "2A 02 00 0a" -> the bytes. Blanks, tabs and line breaks are ignored;
// anything else that is not a hex digit, or an odd digit count, throws
// std::invalid_argument.
std::string Unhex(std::string_view hex);
Bytes UnhexBytes(std::string_view hex);

// Bytes -> "2A 02 00 0A" (upper case, one blank between bytes).
std::string Hex(std::string_view bytes);
std::string Hex(const Bytes& bytes);
// The same in lower case: "2a 02 00 0a".
std::string LowerHex(std::string_view bytes);

// Printable ASCII as it is, everything else (and the backslash) as \xNN, so
// that code-page bytes and control characters show in failures.
std::string Escaped(std::string_view text);

// n copies of one byte.
std::string Fill(std::size_t n, std::uint8_t byte = 0);
Bytes Cat(std::initializer_list<Bytes> parts);
inline std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace testsupport

#pragma once
// Decimal text to number, as the window toolkit converts the number boxes:
// leading blanks and a sign are allowed, anything else but decimal digits
// fails, and so do an empty text and a value outside 32-bit signed range.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

std::optional<std::int32_t> StrToInt(std::string_view text);

// The same conversion for a UIN: the signed value taken as 32-bit unsigned.
std::optional<std::uint32_t> StrToUin(std::string_view text);

// The conversion-error text shown or logged for `text` (bytes as given).
std::string ConvertErrorText(std::string_view text);

}  // namespace app

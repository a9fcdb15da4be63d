#pragma once
// Small text and date helpers shared by the message and meta handlers:
// the URL and web-pager splits, UIN text to number, and calendar date-time
// values (days since 1899-12-30, the fraction being the time of day).

#include <cstdint>
#include <string>
#include <string_view>

namespace icq {

// Description is the text before the first 0xFE byte and URL everything
// after it; without a 0xFE the description is empty and the URL is the
// whole text.
void SplitUrl(const std::string& text, std::string& description, std::string& url);

// A web-pager text: sender name, 0xFE and two more fields, e-mail, 0xFE ...,
// "IP:" and one character before the sender's address, CR, and the message
// after the first LF. Missing separators give empty or shortened fields,
// never a fault.
void SplitWebPager(std::string text, std::string& psender, std::string& pemail,
                   std::string& psenderip, std::string& msg);

// The decimal UIN a text holds; 0 when it is not a decimal number that fits
// in 32 bits.
std::uint32_t UINFromText(std::string_view text);

// The date-time of a calendar date and time of day (seconds 0). False, and
// `value` untouched, when the fields do not form a valid date-time (year
// 1..9999, month 1..12, a day that month has, hour 0..23, minute 0..59).
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, double& value);

// The current UTC time as a date-time value.
double NowDateTime();

}  // namespace icq

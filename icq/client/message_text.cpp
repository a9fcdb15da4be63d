/*
 * Cuts message texts at the 0xFE field separator, reads a UIN from decimal text, and turns dates
 * and the clock into a day count. The whole part counts days from 1899-12-30 and the fraction is
 * the time of day. Pos and Copy use 1-based positions and clip out-of-range requests, so the
 * offsets in SplitWebPager can run past the text and just yield empty strings.
 */
#include "icq/client/message_text.h"

#include <chrono>

namespace icq {

namespace {

constexpr char kFieldSep = '\xFE';

// 1-based position of the first `sub` in `text`, 0 when absent.
std::size_t Pos(std::string_view sub, std::string_view text) {
  const auto at = text.find(sub);
  return at == std::string_view::npos ? 0 : at + 1;
}

// `count` characters from 1-based `index`; out-of-range parts are dropped.
std::string Copy(const std::string& text, long long index, long long count) {
  if (index < 1) index = 1;
  if (count <= 0 || index > static_cast<long long>(text.size())) return {};
  return text.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

// A count meaning "the rest": larger than any string, and substr clips it.
constexpr long long kRest = 1LL << 40;

// Days from 1970-01-01 to a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year counts from March so that a leap day falls last; for 1970-01-01, y becomes 1969, era
  // 4, doy 306, and the result is 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// 1970-01-01 as a date-time value.
constexpr double kUnixEpochDays = 25569.0;

}  // namespace

void SplitUrl(const std::string& text, std::string& description, std::string& url) {
  // Only the first separator splits, so later ones stay in url.
  const auto sep = text.find(kFieldSep);
  if (sep == std::string::npos) {
    description.clear();
    url = text;
    return;
  }
  description = text.substr(0, sep);
  url = text.substr(sep + 1);
}

void SplitWebPager(std::string text, std::string& psender, std::string& pemail,
                   std::string& psenderip, std::string& msg) {
  const std::string_view sep(&kFieldSep, 1);
  // With no separator, Pos gives 0, the count is -1, and psender is empty.
  psender = Copy(text, 1, static_cast<long long>(Pos(sep, text)) - 1);
  // Drop the name, its separator and the two fields after it.
  text = Copy(text, static_cast<long long>(psender.size()) + 4, kRest);
  pemail = Copy(text, 1, static_cast<long long>(Pos(sep, text)) - 1);
  text = Copy(text, static_cast<long long>(pemail.size()) + 1, kRest);
  const auto p = static_cast<long long>(Pos("IP:", text));
  const auto r = static_cast<long long>(Pos("\r", text));
  psenderip = Copy(text, p + 4, r - p - 4);
  msg = Copy(text, static_cast<long long>(Pos("\n", text)) + 1, kRest);
}

std::uint32_t UINFromText(std::string_view text) {
  // Anything but 1 to 10 ASCII digits gives 0, as does a value above 4294967295.
  if (text.empty() || text.size() > 10) return 0;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return value > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(value);
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, double& value) {
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int days_in_month = kMonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day > days_in_month || hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
  const double days = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                                        static_cast<unsigned>(day))) +
                      kUnixEpochDays;
  // Before 1899-12-30 the day count is negative while the time still adds
  // forward, as the date-time format has it.
  const double time = (hour * 60.0 + minute) / 1440.0;
  // For 1899-12-29 12:00, days is -1 and value is -1.5.
  value = days >= 0 ? days + time : days - time;
  return true;
}

double NowDateTime() {
  using namespace std::chrono;
  // Noon on 1970-01-01 gives 25569.5.
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(ms) / 86400000.0 + kUnixEpochDays;
}

}  // namespace icq

/*
 * Converts Unix seconds to days since 1899-12-30: 86400 seconds gives 1 + 25569 = 25570.0.
 */
#include "icq/works/date_time.h"

namespace icq {

namespace {
constexpr double kSecondsPerDay = 86400.0;
constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 counted from 1899-12-30
}  // namespace

TDateTime UnixTimeToDateTime(std::int64_t seconds) {
  return static_cast<double>(seconds) / kSecondsPerDay + kUnixEpochDay;
}

}  // namespace icq

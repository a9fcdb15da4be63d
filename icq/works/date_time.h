#pragma once
// Date-time values as the component's events carry them: days since
// 1899-12-30, the fraction being the time of day.

#include <cstdint>

namespace icq {

using TDateTime = double;

// Unix seconds to a date-time, with no time-zone adjustment.
TDateTime UnixTimeToDateTime(std::int64_t seconds);

}  // namespace icq

#pragma once
#include <cstdint>

namespace platform {
// Milliseconds from a steady clock, truncated to 32 bits: wraps after
// about 49.7 days, so compare ticks by unsigned difference.
std::uint32_t GetTickCount();
}  // namespace platform

#pragma once
// The presence values the component reports, and the reduction of a raw
// status bit set to one of them.

#include <cstdint>

namespace icq {

inline constexpr std::uint32_t STATUS_ONLINE = 0;
inline constexpr std::uint32_t STATUS_AWAY = 0x01;
inline constexpr std::uint32_t STATUS_NA = 0x05;
inline constexpr std::uint32_t STATUS_OCCUPIED = 0x11;
inline constexpr std::uint32_t STATUS_DND = 0x13;
inline constexpr std::uint32_t STATUS_FFC = 0x20;
inline constexpr std::uint32_t STATUS_INVISIBLE = 0x100;
inline constexpr std::uint32_t STATUS_OFFLINE = 0xFFFFFFFFu;  // -1

// One of the values above. Flag bits in the upper half do not count; all
// 32 bits set means offline.
std::uint32_t NormaliseStatus(std::uint32_t status);

}  // namespace icq

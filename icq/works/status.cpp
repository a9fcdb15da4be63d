#include "icq/works/status.h"

namespace icq {

std::uint32_t NormaliseStatus(std::uint32_t s) {
  if (s == STATUS_OFFLINE) return STATUS_OFFLINE;
  // First match wins: the combined values before their single bits.
  if ((s & 0x13) == 0x13) return STATUS_DND;
  if ((s & 0x11) == 0x11) return STATUS_OCCUPIED;
  if ((s & 0x05) == 0x05) return STATUS_NA;
  if (s & 0x10) return STATUS_OCCUPIED;
  if (s & 0x01) return STATUS_AWAY;
  if (s & 0x100) return STATUS_INVISIBLE;
  if (s & 0x20) return STATUS_FFC;
  if (s & 0x04) return STATUS_NA;
  return STATUS_ONLINE;
}

}  // namespace icq

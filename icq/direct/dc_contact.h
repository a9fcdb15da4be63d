#pragma once
// What the direct connection manager knows about one peer (or about this
// client itself): its direct-connection data and its sessions.

#include <array>
#include <cstdint>

#include "icq/sock/net_util.h"

namespace icq {

class TicqBaseDC;

// Slots of TDCContact::SessionRef (the protocol numbers them 1 to 4).
inline constexpr int DC_SLOT_MESSAGE = 0;  // slot 1: the message session
inline constexpr int DC_SLOT_FILE = 2;     // slot 3: a file-transfer session
inline constexpr int DC_SLOT_COUNT = 4;

struct TDCContact {
  std::uint32_t UIN = 0;      // 0 in the placeholder of a session whose peer is not yet known
  std::uint32_t Cookie = 0;   // as the presence notice reported it
  TIPAddress ExternalIP = 0;  // network order
  TIPAddress InternalIP = 0;
  std::uint16_t Port = 0;
  bool Established = false;        // the message session has finished its handshake
  std::uint32_t LastActivity = 0;  // tick of the last packet sent or received
  // Each empty or naming a session in the manager's list; the manager
  // clears a reference when it releases that session.
  std::array<TicqBaseDC*, DC_SLOT_COUNT> SessionRef{};
};

}  // namespace icq

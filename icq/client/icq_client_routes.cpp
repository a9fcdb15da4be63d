// The SNAC dispatch table: which handler owns which (family, subtype).
// Every other SNAC is ignored, and so are its flags and request id.

#include "icq/client/icq_client.h"

namespace icq {

std::span<const TSnacRoute> TICQClient::SnacRoutes() {
  static constexpr TSnacRoute kRoutes[] = {
      // Login sequence.
      {0x0001, 0x0003, &TICQClient::HandleFamilies},
      {0x0001, 0x0013, &TICQClient::HandleMotd},
      {0x0001, 0x0018, &TICQClient::HandleFamilyVersions},
      {0x0001, 0x0007, &TICQClient::HandleRateInfo},
      {0x0009, 0x0003, &TICQClient::HandlePrivacyRights},
      // Presence.
      {0x0003, 0x000C, &TICQClient::HandleUserOfflineNotice},
      // Registration.
      {0x0017, 0x0001, &TICQClient::HandleRegistrationRefused},
  };
  return kRoutes;
}

}  // namespace icq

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
      {0x0003, 0x000B, &TICQClient::HandleUserOnline},
      {0x0003, 0x000C, &TICQClient::HandleUserOfflineNotice},
      // Messages and their acknowledgements.
      {0x0004, 0x0007, &TICQClient::HandleIncomingMessage},
      {0x0004, 0x000B, &TICQClient::HandleClientAck},
      {0x0004, 0x000C, &TICQClient::HandleServerAck},
      // Server-stored list and authorisation.
      {0x0013, 0x0006, &TICQClient::HandleServerList},
      {0x0013, 0x000E, &TICQClient::HandleSSIChangeResponse},
      {0x0013, 0x0019, &TICQClient::HandleAuthRequest},
      {0x0013, 0x001B, &TICQClient::HandleAuthResponse},
      {0x0013, 0x001C, &TICQClient::HandleAddedYou},
      // Meta replies.
      {0x0015, 0x0003, &TICQClient::HandleMetaReply},
      // Registration.
      {0x0017, 0x0001, &TICQClient::HandleRegistrationRefused},
      {0x0017, 0x0005, &TICQClient::HandleNewUINReply},
  };
  return kRoutes;
}

}  // namespace icq

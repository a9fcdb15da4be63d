// The SNAC dispatch table: which handler owns which (family, subtype).
// Every other SNAC is ignored, and so are its flags and request id.

#include "icq/client/icq_client.h"

namespace icq {

std::span<const TSnacRoute> TICQClient::SnacRoutes() {
  static constexpr TSnacRoute kRoutes[] = {
      // Login sequence.
      {SNAC_FAMILIES, &TICQClient::HandleFamilies},
      {SNAC_MOTD, &TICQClient::HandleMotd},
      {SNAC_FAMILY_VERSIONS_REPLY, &TICQClient::HandleFamilyVersions},
      {SNAC_RATE_INFO, &TICQClient::HandleRateInfo},
      {SNAC_RATE_CHANGE, &TICQClient::HandleRateChange},
      {SNAC_PRIVACY_RIGHTS, &TICQClient::HandlePrivacyRights},
      // Presence.
      {SNAC_USER_ONLINE, &TICQClient::HandleUserOnline},
      {SNAC_USER_OFFLINE, &TICQClient::HandleUserOfflineNotice},
      // Messages and their acknowledgements.
      {SNAC_INCOMING_MESSAGE, &TICQClient::HandleIncomingMessage},
      {SNAC_CLIENT_ACK, &TICQClient::HandleClientAck},
      {SNAC_SERVER_ACK, &TICQClient::HandleServerAck},
      // Server-stored list and authorisation.
      {SNAC_SERVER_LIST, &TICQClient::HandleServerList},
      {SNAC_SSI_CHANGE_RESPONSE, &TICQClient::HandleSSIChangeResponse},
      {SNAC_AUTH_REQUEST, &TICQClient::HandleAuthRequest},
      {SNAC_AUTH_RESPONSE, &TICQClient::HandleAuthResponse},
      {SNAC_ADDED_YOU, &TICQClient::HandleAddedYou},
      // Meta replies.
      {SNAC_META_REPLY, &TICQClient::HandleMetaReply},
      // Registration.
      {SNAC_REGISTRATION_REFUSED, &TICQClient::HandleRegistrationRefused},
      {SNAC_NEW_UIN, &TICQClient::HandleNewUINReply},
  };
  return kRoutes;
}

}  // namespace icq

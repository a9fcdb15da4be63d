// Presence notices, SNAC 3/0x0B: a contact came online or changed its
// status or connection details.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "icq/client/icq_client.h"
#include "icq/client/pkt_read.h"
#include "icq/works/date_time.h"

namespace icq {

namespace {

constexpr std::uint16_t kTlvSignonTime = 0x0003;
constexpr std::uint16_t kTlvIdle = 0x0004;
constexpr std::uint16_t kTlvExternalIP = 0x000A;
constexpr std::uint16_t kTlvCapabilities = 0x000D;

constexpr std::size_t kWarningLevel = 2;
// Inside TLV_DC_INFO: 8 bytes between the cookie and the versions.
constexpr std::size_t kDCBeforeVersions = 8;

// Capability identifiers and the UserCaps bit each one adds.
struct TCapability {
  std::uint8_t Bit;
  const TCapabilityId& Id;
};
constexpr TCapability kCapabilities[] = {
    {1, CAP_USERCAPS_1}, {2, CAP_USERCAPS_2},   {4, CAP_USERCAPS_4},
    {8, CAP_USERCAPS_8}, {16, CAP_USERCAPS_16},
};

// Sum of the bits of the capabilities found anywhere in the block.
std::uint8_t CapabilityBits(const std::string& block) {
  std::uint8_t bits = 0;
  for (const TCapability& cap : kCapabilities) {
    const std::string_view id(reinterpret_cast<const char*>(cap.Id.data()), cap.Id.size());
    if (block.find(id) != std::string::npos) bits = static_cast<std::uint8_t>(bits | cap.Bit);
  }
  return bits;
}

// The four raw bytes in wire order as dotted text.
std::string DottedIP(const std::uint8_t (&ip)[4]) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

void ReadIP(TPktBuffer& pkt, std::uint8_t (&ip)[4]) {
  for (auto& byte : ip) byte = static_cast<std::uint8_t>(ReadIntBE(pkt, 1));
}

}  // namespace

void TICQClient::HandleUserOnline(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  TDirectContactInfo contact;
  ReadStr8(Pkt, contact.UIN);
  SkipBytes(Pkt, kWarningLevel);
  const std::uint32_t count = ReadIntBE(Pkt, 2);
  if (count == 0) return;

  std::uint32_t status = 0;
  std::uint16_t idle = 0;
  TDateTime online_time = 0;
  std::uint8_t proto_ver = 0;
  std::uint32_t icq_version = 0;
  std::uint32_t miranda_version = 0;
  std::uint8_t user_caps = 0;

  // Each value is read on its own and then stepped over by its length, so
  // a fixed-size field never reaches into the next TLV. One scratch buffer
  // serves them all: what a value put in it is zeroed again after use.
  TPktBuffer value;
  // A direct-connection block not followed by an external address: servers
  // today may send it after TLV 0x0A or alone, so it is offered once more
  // at the end.
  bool dc_unoffered = false;
  bool have_external = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t type = ReadIntBE(Pkt, 2);
    const std::uint32_t length = ReadIntBE(Pkt, 2);
    const std::size_t start = std::min<std::size_t>(Pkt.Position, PKT_BUFFER_SIZE);
    const std::size_t end = ScopeTLV(Pkt, length, value);
    switch (type) {
      case kTlvSignonTime:
        online_time = UnixTimeToDateTime(ReadIntBE(value, 4));
        break;
      case kTlvIdle:
        idle = static_cast<std::uint16_t>(ReadIntBE(value, 2));
        break;
      case TLV_STATUS:
        status = ReadIntBE(value, 4);
        break;
      case kTlvExternalIP:
        ReadIP(value, contact.ExternalIP);
        have_external = true;
        dc_unoffered = false;
        OfferDirectContact(contact);
        break;
      case TLV_DC_INFO:
        // 37 bytes; a shorter block reads zeros for what it lacks.
        ReadIP(value, contact.InternalIP);
        contact.Port = static_cast<std::uint16_t>(ReadIntBE(value, 4));
        contact.ConnectionType = static_cast<std::uint8_t>(ReadIntBE(value, 1));
        proto_ver = static_cast<std::uint8_t>(ReadIntBE(value, 2));
        contact.DCCookie = ReadIntLE(value, 4);
        SkipBytes(value, kDCBeforeVersions);
        icq_version = ReadIntBE(value, 4);
        miranda_version = ReadIntBE(value, 4);
        dc_unoffered = true;
        break;
      case kTlvCapabilities: {
        std::string block;
        ReadCharsWithin(value, length, end, block);
        user_caps = static_cast<std::uint8_t>(user_caps | CapabilityBits(block));
        break;
      }
      default:
        break;
    }
    std::memset(value.Data + start, 0, end - start);
    Pkt.Position = static_cast<std::uint16_t>(end);
  }
  if (dc_unoffered) {
    TDirectContactInfo offered = contact;
    if (!have_external) std::memcpy(offered.ExternalIP, contact.InternalIP, 4);
    OfferDirectContact(offered);
  }

  if (OnStatusChange) OnStatusChange(this, contact.UIN, status);
  if (OnOnlineInfo)
    OnOnlineInfo(this, contact.UIN, contact.Port, DottedIP(contact.InternalIP),
                 DottedIP(contact.ExternalIP), online_time, idle, icq_version, miranda_version,
                 proto_ver, user_caps);
}

}  // namespace icq

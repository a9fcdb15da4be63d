#pragma once
// Builders of every packet the client sends to the login and session
// servers. Each fills the caller's buffer with one complete FLAP frame,
// consumes one number of the caller's FLAP sequence counter, and leaves
// Position at the frame size.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "icq/works/icq_types.h"
#include "icq/works/oscar_numbers.h"
#include "icq/works/pkt_buffer.h"

namespace icq {

// XOR table the login service applies to the password; a password longer
// than the table continues from its first byte.
inline constexpr std::uint8_t ROAST_TABLE[16] = {0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92,
                                                 0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C};

// The client identification sent with the password login (51 characters).
inline constexpr char CLIENT_ID_TEXT[] = "ICQ Inc. - Product of ICQ (TM).2003b.5.56.1.3916.85";

// The capability identifiers announced after login, in this order (TLV 5
// of SNAC_CAPABILITIES, 64 bytes).
inline constexpr TCapabilityId CAPABILITY_BLOCK[4] = {CAP_USERCAPS_4, CAP_USERCAPS_2,
                                                      CAP_USERCAPS_8, CAP_USERCAPS_1};

// The families this client speaks: SNAC_FAMILY_VERSIONS sends (family,
// version) of each entry, SNAC_CLIENT_READY all four words (80 bytes).
struct TClientFamily {
  std::uint16_t Family;
  std::uint16_t Version;
  std::uint16_t ToolId;
  std::uint16_t ToolVersion;
};
// clang-format off
inline constexpr TClientFamily CLIENT_READY_BLOCK[10] = {
    {FAMILY_GENERIC, 0x0003, 0x0110, 0x047B},
    {FAMILY_SSI, 0x0002, 0x0110, 0x047B},
    {FAMILY_LOCATION, 0x0001, 0x0101, 0x047B},  // the one entry with tool id 0x0101
    {FAMILY_BUDDY, 0x0001, 0x0110, 0x047B},
    {FAMILY_META, 0x0001, 0x0110, 0x047B},
    {FAMILY_ICBM, 0x0001, 0x0110, 0x047B},
    {FAMILY_INVITATION, 0x0001, 0x0110, 0x047B},
    {FAMILY_PRIVACY, 0x0001, 0x0110, 0x047B},
    {FAMILY_USER_LOOKUP, 0x0001, 0x0110, 0x047B},
    {FAMILY_STATS, 0x0001, 0x0110, 0x047B},
};
// clang-format on

// Connection-type byte of the direct-connection block.
inline constexpr std::uint8_t DC_TYPE_NORMAL = 4;    // reachable directly
inline constexpr std::uint8_t DC_TYPE_SOCKS = 2;     // behind a SOCKS proxy
inline constexpr std::uint8_t DC_TYPE_FIREWALL = 1;  // behind an HTTP proxy: not reachable

// XORs each character with ROAST_TABLE (index modulo 16).
void RoastPassword(std::string& text);

// Channel 1.
void BuildLogin(TPktBuffer& pkt, std::uint32_t uin, const std::string& password,
                std::uint16_t& flap_seq);
void BuildCookieLogin(TPktBuffer& pkt, const std::string& cookie, std::uint16_t& flap_seq);
void BuildRegHello(TPktBuffer& pkt, std::uint16_t& flap_seq);
void BuildSignOff(TPktBuffer& pkt, std::uint16_t& flap_seq);

// Channel 2, login sequence.
void BuildFamilyVersions(TPktBuffer& pkt, std::uint16_t& flap_seq);
void BuildRateInfoRequest(TPktBuffer& pkt, std::uint16_t& flap_seq);
void BuildRateAck(TPktBuffer& pkt, std::uint16_t& flap_seq);
void BuildSelfInfoRequest(TPktBuffer& pkt, std::uint16_t& flap_seq);
void BuildLocationRightsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq);
void BuildBuddyRightsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq);
void BuildIcbmParamsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq);
void BuildPrivacyRightsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq);
void BuildCapabilities(TPktBuffer& pkt, std::uint16_t& flap_seq);
void BuildIcbmParams(TPktBuffer& pkt, std::uint16_t& flap_seq);
// ip is an IPv4 address in network order in memory.
void BuildSetStatus(TPktBuffer& pkt, std::uint32_t status, std::uint32_t ip, std::uint16_t port,
                    std::uint32_t dc_cookie, TProxyType proxy_type, std::uint16_t& flap_seq);
void BuildIdleTime(TPktBuffer& pkt, bool idle, std::uint16_t& flap_seq);
void BuildClientReady(TPktBuffer& pkt, std::uint16_t& flap_seq);
// UINs from index 0 to lastIndex (clipped to the span); lastIndex < 0 gives
// an empty body. Only whole UINs go in: see the overload below for lists
// longer than one frame holds.
void BuildContactList(TPktBuffer& pkt, std::span<const std::uint32_t> uins, int last_index,
                      std::uint16_t& flap_seq);
// UINs from firstIndex to lastIndex (clipped to the span), as many whole ones
// as one frame holds. Returns the index of the first UIN left for the next
// frame; past lastIndex when all went in.
int BuildContactList(TPktBuffer& pkt, std::span<const std::uint32_t> uins, int first_index,
                     int last_index, std::uint16_t& flap_seq);
void BuildVisibleList(TPktBuffer& pkt, const std::vector<std::string>& list,
                      std::uint16_t& flap_seq);
void BuildInvisibleList(TPktBuffer& pkt, const std::vector<std::string>& list,
                        std::uint16_t& flap_seq);

// Plain-text message (ICBM channel 1), character set 0.
void BuildMessage(TPktBuffer& pkt, std::uint32_t cookie_high, std::uint32_t cookie_low,
                  std::uint32_t uin, const std::string& msg, std::uint16_t& flap_seq);
// The same with the text fragment's character set (subset 0); `msg` is
// written as it stands, already in that set.
void BuildMessage(TPktBuffer& pkt, std::uint32_t cookie_high, std::uint32_t cookie_low,
                  std::uint32_t uin, const std::string& msg, std::uint16_t charset,
                  std::uint16_t& flap_seq);

// ICQ meta request; metaSeq is advanced after the frame is finished.
void BuildMetaRequest(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t meta_type,
                      const std::uint8_t* data, std::uint16_t data_len, std::uint16_t& flap_seq,
                      std::uint16_t& meta_seq);
// Asks the server for the messages stored while the account was offline
// (META_OFFLINE_REQUEST, no data); the replies end with META_OFFLINE_DONE.
void BuildOfflineMsgRequest(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t& flap_seq,
                            std::uint16_t& meta_seq);
void BuildOfflineMsgDelete(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t& flap_seq,
                           std::uint16_t& meta_seq);

void BuildRegistration(TPktBuffer& pkt, const std::string& password, std::uint16_t& flap_seq);

}  // namespace icq

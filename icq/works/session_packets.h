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
#include "icq/works/pkt_buffer.h"

namespace icq {

// XOR table the login service applies to the password; a password longer
// than the table continues from its first byte.
inline constexpr std::uint8_t ROAST_TABLE[16] = {0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92,
                                                 0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C};

// The client identification sent with the password login (51 characters).
inline constexpr char CLIENT_ID_TEXT[] = "ICQ Inc. - Product of ICQ (TM).2003b.5.56.1.3916.85";

// Four capability identifiers announced after login.
extern const std::uint8_t CAPABILITY_BLOCK[64];
// Ten entries (family, version, tool id, tool version), BE words.
extern const std::uint8_t CLIENT_READY_BLOCK[80];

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
// UINs from index 0 to last_index (clipped to the span); last_index < 0 gives
// an empty body. Only whole UINs go in: see the overload below for lists
// longer than one frame holds.
void BuildContactList(TPktBuffer& pkt, std::span<const std::uint32_t> uins, int last_index,
                      std::uint16_t& flap_seq);
// UINs from first_index to last_index (clipped to the span), as many whole ones
// as one frame holds. Returns the index of the first UIN left for the next
// frame; past last_index when all went in.
int BuildContactList(TPktBuffer& pkt, std::span<const std::uint32_t> uins, int first_index,
                     int last_index, std::uint16_t& flap_seq);
void BuildVisibleList(TPktBuffer& pkt, const std::vector<std::string>& list,
                      std::uint16_t& flap_seq);
void BuildInvisibleList(TPktBuffer& pkt, const std::vector<std::string>& list,
                        std::uint16_t& flap_seq);

// Character sets of a channel-1 text fragment.
inline constexpr std::uint16_t MSG_CHARSET_ASCII = 0x0000;  // ANSI code page bytes
inline constexpr std::uint16_t MSG_CHARSET_UCS2 = 0x0002;   // UTF-16BE
inline constexpr std::uint16_t MSG_CHARSET_LOCAL = 0x0003;  // ANSI code page bytes

// Plain-text message (ICBM channel 1), character set 0.
void BuildMessage(TPktBuffer& pkt, std::uint32_t cookie_high, std::uint32_t cookie_low,
                  std::uint32_t uin, const std::string& msg, std::uint16_t& flap_seq);
// The same with the text fragment's character set (subset 0); `msg` is
// written as it stands, already in that set.
void BuildMessage(TPktBuffer& pkt, std::uint32_t cookie_high, std::uint32_t cookie_low,
                  std::uint32_t uin, const std::string& msg, std::uint16_t charset,
                  std::uint16_t& flap_seq);

// ICQ meta request; meta_seq is advanced after the frame is finished.
void BuildMetaRequest(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t meta_type,
                      const std::uint8_t* data, std::uint16_t data_len, std::uint16_t& flap_seq,
                      std::uint16_t& meta_seq);
// Asks the server for the messages stored while the account was offline
// (meta type 0x3C, no data); the replies end with 0x42.
void BuildOfflineMsgRequest(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t& flap_seq,
                            std::uint16_t& meta_seq);
void BuildOfflineMsgDelete(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t& flap_seq,
                           std::uint16_t& meta_seq);

void BuildRegistration(TPktBuffer& pkt, const std::string& password, std::uint16_t& flap_seq);

}  // namespace icq

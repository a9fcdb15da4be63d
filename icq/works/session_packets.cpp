/*
 * Builds the client's outgoing packets for a session: login-channel frames for login, cookie
 * login, registration hello and sign-off, and channel-2 SNAC frames for setup, status, contact
 * lists, messages, meta requests and registration. Each Build function restarts the caller's
 * buffer through PutFlapHeader, which also advances the caller's FLAP sequence counter, then
 * appends its fields and ends with FinishFlap so the stored length matches Position. Nested
 * payloads (direct-connection info, the message block, the meta chunk, the registration block) are
 * first assembled in local scratch TPktBuffers and then copied in as one TLV. Nothing here reports
 * failure: content past the buffer's end is cut off.
 */
#include "icq/works/session_packets.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/secure_wipe.h"

namespace icq {

namespace {

// Written as a 4-byte BE field right after the FLAP header by BuildLogin, BuildCookieLogin and
// BuildRegHello; BuildSignOff sends no version.
constexpr std::uint32_t kProtocolVersion = 1;
// Used as the SNAC request id only when meta_seq equals 2; every other meta request carries id 0.
constexpr std::uint32_t kFirstMetaRequestId = 0x00010002;

// Login TLVs besides the screen name: the password and how the client
// names itself.
constexpr std::uint16_t kTlvPassword = 0x0002;
constexpr std::uint16_t kTlvClientId = 0x0003;
constexpr std::uint16_t kTlvClientIdNumber = 0x0016;
constexpr std::uint16_t kTlvVersionMajor = 0x0017;
constexpr std::uint16_t kTlvVersionMinor = 0x0018;
constexpr std::uint16_t kTlvVersionLesser = 0x0019;
constexpr std::uint16_t kTlvVersionBuild = 0x001A;
constexpr std::uint16_t kTlvDistribution = 0x0014;
constexpr std::uint16_t kTlvLanguage = 0x000F;
constexpr std::uint16_t kTlvCountry = 0x000E;

// TLV 5 of SNAC_CAPABILITIES holds CAPABILITY_BLOCK.
constexpr std::uint16_t kTlvCapabilities = 0x0005;
// BuildCapabilities takes the TLV length from sizeof, so this pins that length to 64 bytes.
static_assert(sizeof(CAPABILITY_BLOCK) == 64, "four 16-byte identifiers, back to back");
// TLV 8 of SNAC_SET_STATUS, always 00 00.
constexpr std::uint16_t kTlvStatusError = 0x0008;
// Sent as a 2-byte field inside the direct-connection info block, not as a TLV type.
constexpr std::uint16_t kPeerProtocolVersion = 0x0008;

// Inside TLV_MESSAGE_DATA: the required-features fragment and the text
// fragment (character set, subset, text); TLV 6 empty after it.
constexpr std::uint16_t kTlvRequiredFeatures = 0x0501;
constexpr std::uint16_t kTlvMessageText = 0x0101;
constexpr std::uint16_t kTlvStoreOffline = 0x0006;

// TLV 1 of SNAC_REGISTRATION_REQUEST holds the registration block.
constexpr std::uint16_t kTlvRegistration = 0x0001;

// A channel-2 frame whose data is the SNAC header alone.
void BuildBareSnac(TPktBuffer& pkt, TSnacId snac, std::uint16_t& flap_seq) {
  // The data is the 10-byte SNAC header alone, so FinishFlap stores a length of 16 - 6 = 10.
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, snac, 0, 0);
  FinishFlap(pkt);
}

void BuildStringList(TPktBuffer& pkt, TSnacId snac, const std::vector<std::string>& list,
                     std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, snac, 0, 0);
  // Each entry is a 1-byte length (modulo 256) and its characters; an empty list gives a bare
  // SNAC.
  for (const std::string& entry : list) PutStr8(pkt, entry);
  FinishFlap(pkt);
}

}  // namespace

// XORs each byte with the ROAST_TABLE entry at its index modulo 16, so byte 17 uses entry 1;
// applying it twice gives the text back.
void RoastPassword(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>(static_cast<std::uint8_t>(text[i]) ^ ROAST_TABLE[i % 16]);
}

void BuildLogin(TPktBuffer& pkt, std::uint32_t uin, const std::string& password,
                std::uint16_t& flap_seq) {
  // Roasts a copy, leaving the caller's password as it was.
  std::string roasted = password;
  RoastPassword(roasted);
  PutFlapHeader(pkt, TFlapChannel::kLogin, flap_seq);
  PutIntBE(pkt, kProtocolVersion, 4);
  // The UIN as decimal text; 123456 becomes a 6-byte value "123456".
  PutTLVStr(pkt, TLV_SCREEN_NAME, Int64ToText(static_cast<std::int64_t>(uin)));
  PutTLVStr(pkt, kTlvPassword, roasted);
  // Only the local copy is passed to SecureWipe; the packet itself keeps the roasted bytes in its
  // TLV.
  platform::SecureWipe(roasted);
  PutTLVStr(pkt, kTlvClientId, CLIENT_ID_TEXT);
  PutTLVInt(pkt, kTlvClientIdNumber, 2, 0x010A);
  PutTLVInt(pkt, kTlvVersionMajor, 2, 0x0005);
  PutTLVInt(pkt, kTlvVersionMinor, 2, 0x0025);
  PutTLVInt(pkt, kTlvVersionLesser, 2, 0x0001);
  PutTLVInt(pkt, kTlvVersionBuild, 2, 0x0E90);
  PutTLVInt(pkt, kTlvDistribution, 4, 0x00000055);
  PutTLVStr(pkt, kTlvLanguage, "en");
  PutTLVStr(pkt, kTlvCountry, "us");
  FinishFlap(pkt);
}

void BuildCookieLogin(TPktBuffer& pkt, const std::string& cookie, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kLogin, flap_seq);
  PutIntBE(pkt, kProtocolVersion, 4);
  PutTLVStr(pkt, TLV_COOKIE, cookie);
  FinishFlap(pkt);
}

void BuildRegHello(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kLogin, flap_seq);
  PutIntBE(pkt, kProtocolVersion, 4);
  FinishFlap(pkt);
}

void BuildSignOff(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  // The FLAP header alone, so the stored length is 0.
  PutFlapHeader(pkt, TFlapChannel::kLogin, flap_seq);
  FinishFlap(pkt);
}

void BuildFamilyVersions(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, SNAC_FAMILY_VERSIONS, 0, 0);
  // Four bytes per table entry (family, version); BuildClientReady walks the same table and adds
  // the tool id and tool version.
  for (const TClientFamily& f : CLIENT_READY_BLOCK) {
    PutIntBE(pkt, f.Family, 2);
    PutIntBE(pkt, f.Version, 2);
  }
  FinishFlap(pkt);
}

void BuildRateInfoRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, SNAC_RATE_INFO_REQUEST, flap_seq);
}

void BuildRateAck(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, SNAC_RATE_ACK, 0, 0);
  // Five 2-byte class numbers, 1 to 5, ten bytes of data in all.
  for (std::uint32_t rate_class = 1; rate_class <= 5; ++rate_class) PutIntBE(pkt, rate_class, 2);
  FinishFlap(pkt);
}

void BuildSelfInfoRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, SNAC_SELF_INFO_REQUEST, flap_seq);
}

void BuildLocationRightsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, SNAC_LOCATION_RIGHTS_REQUEST, flap_seq);
}

void BuildBuddyRightsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, SNAC_BUDDY_RIGHTS_REQUEST, flap_seq);
}

void BuildIcbmParamsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, SNAC_ICBM_PARAMS_REQUEST, flap_seq);
}

void BuildPrivacyRightsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, SNAC_PRIVACY_RIGHTS_REQUEST, flap_seq);
}

void BuildCapabilities(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, SNAC_CAPABILITIES, 0, 0);
  PutTLVBytes(pkt, kTlvCapabilities, sizeof(CAPABILITY_BLOCK), CAPABILITY_BLOCK);
  FinishFlap(pkt);
}

void BuildIcbmParams(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, SNAC_ICBM_PARAMS, 0, 0);
  PutIntBE(pkt, 0, 4);     // channel
  PutIntBE(pkt, 3, 2);     // message flags
  PutIntBE(pkt, 8000, 2);  // maximum message size
  PutIntBE(pkt, 999, 2);   // maximum sender warning level
  PutIntBE(pkt, 999, 2);   // maximum receiver warning level
  PutIntBE(pkt, 0, 4);     // minimum message interval
  FinishFlap(pkt);
}

void BuildSetStatus(TPktBuffer& pkt, std::uint32_t status, std::uint32_t ip, std::uint16_t port,
                    std::uint32_t dc_cookie, TProxyType proxy_type, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, SNAC_SET_STATUS, 0, 0);
  PutTLVInt(pkt, TLV_STATUS, 4, status);
  PutTLVInt(pkt, kTlvStatusError, 2, 0);

  std::uint8_t conn_type = DC_TYPE_NORMAL;
  // HTTP and HTTPS proxies both count as firewall; any other proxy type keeps the normal type.
  if (proxy_type == P_SOCKS4 || proxy_type == P_SOCKS5)
    conn_type = DC_TYPE_SOCKS;
  else if (proxy_type == P_HTTPS || proxy_type == P_HTTP)
    conn_type = DC_TYPE_FIREWALL;

  TPktBuffer dc;
  ResetPkt(dc);
  std::uint8_t ip_bytes[4];
  // Copied byte for byte rather than through PutIntBE, which would reorder the bytes of the host
  // value.
  std::memcpy(ip_bytes, &ip, 4);  // already in network order in memory
  PutBytes(dc, ip_bytes, 4);
  // The port goes out as 4 bytes with two zero high bytes; port 5190 gives 00 00 14 46.
  PutIntBE(dc, port, 4);
  PutIntBE(dc, conn_type, 1);
  PutIntBE(dc, kPeerProtocolVersion, 2);
  PutIntBE(dc, dc_cookie, 4);
  PutIntBE(dc, 0x00000050, 4);                     // web port
  PutIntBE(dc, 0x00000003, 4);                     // client features
  for (int i = 0; i < 3; ++i) PutIntBE(dc, 0, 4);  // time stamps
  PutIntBE(dc, 0, 2);
  // dc holds 4 + 4 + 1 + 2 + 4 + 4 + 4 + 12 + 2 = 37 bytes, all copied as the TLV value.
  PutTLVBytes(pkt, TLV_DC_INFO, dc.Position, dc.Data);
  FinishFlap(pkt);
}

void BuildIdleTime(TPktBuffer& pkt, bool idle, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, SNAC_IDLE_TIME, 0, 0);
  // An idle client reports 60, an active one 0.
  PutIntBE(pkt, idle ? 60 : 0, 4);
  FinishFlap(pkt);
}

void BuildClientReady(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, SNAC_CLIENT_READY, 0, 0);
  for (const TClientFamily& f : CLIENT_READY_BLOCK) {
    PutIntBE(pkt, f.Family, 2);
    PutIntBE(pkt, f.Version, 2);
    PutIntBE(pkt, f.ToolId, 2);
    PutIntBE(pkt, f.ToolVersion, 2);
  }
  FinishFlap(pkt);
}

void BuildContactList(TPktBuffer& pkt, std::span<const std::uint32_t> uins, int last_index,
                      std::uint16_t& flap_seq) {
  // Starts at index 0; the index of the first UIN not written, which the other overload returns,
  // is dropped here.
  BuildContactList(pkt, uins, 0, last_index, flap_seq);
}

int BuildContactList(TPktBuffer& pkt, std::span<const std::uint32_t> uins, int first_index,
                     int last_index, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, SNAC_CONTACT_LIST, 0, 0);
  // A negative first_index starts at 0.
  int i = std::max(first_index, 0);
  for (; i <= last_index && static_cast<std::size_t>(i) < uins.size(); ++i) {
    // A UIN that does not fit whole waits for the next frame.
    const std::size_t digits = std::to_string(uins[static_cast<std::size_t>(i)]).size();
    // One length byte plus the digits must fit: at Position 8190 a 5-digit UIN needs 8196 > 8192,
    // so the loop stops before it.
    if (pkt.Position + 1 + digits > PKT_BUFFER_SIZE) break;
    PutUINStr(pkt, uins[static_cast<std::size_t>(i)]);
  }
  FinishFlap(pkt);
  // The index of the first UIN left out, or last_index + 1 or uins.size() when all fit, so a
  // following call can start there.
  return i;
}

void BuildVisibleList(TPktBuffer& pkt, const std::vector<std::string>& list,
                      std::uint16_t& flap_seq) {
  BuildStringList(pkt, SNAC_VISIBLE_LIST, list, flap_seq);
}

void BuildInvisibleList(TPktBuffer& pkt, const std::vector<std::string>& list,
                        std::uint16_t& flap_seq) {
  BuildStringList(pkt, SNAC_INVISIBLE_LIST, list, flap_seq);
}

void BuildMessage(TPktBuffer& pkt, std::uint32_t cookie_high, std::uint32_t cookie_low,
                  std::uint32_t uin, const std::string& msg, std::uint16_t& flap_seq) {
  // Same frame with the ASCII character set.
  BuildMessage(pkt, cookie_high, cookie_low, uin, msg, MSG_CHARSET_ASCII, flap_seq);
}

void BuildMessage(TPktBuffer& pkt, std::uint32_t cookie_high, std::uint32_t cookie_low,
                  std::uint32_t uin, const std::string& msg, std::uint16_t charset,
                  std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, SNAC_SEND_MESSAGE, 0, 0);
  PutIntBE(pkt, cookie_high, 4);
  PutIntBE(pkt, cookie_low, 4);
  PutIntBE(pkt, MSG_CHANNEL_PLAIN, 2);
  PutUINStr(pkt, uin);

  // TLV 2 holds TLV 0x0501 (one feature byte) and TLV 0x0101 (charset,
  // subset, text); TLV 6 follows, empty.
  constexpr std::size_t kFeatures = 5, kTextHead = 4 + 4;
  // 5 is the features TLV (4-byte header, 1 byte); 8 is the text TLV header plus charset and
  // subset; "hi" gives 5 + 8 + 2 = 15.
  const std::size_t block_len = kFeatures + kTextHead + msg.size();
  // 4 for the TLV 2 header, block_len, and 4 for the empty TLV 6.
  if (pkt.Position + 4 + block_len + 4 <= PKT_BUFFER_SIZE) {
    // Everything fits: written in place, the same bytes as the cut-down
    // way below gives, without two scratch buffers per message.
    PutIntBE(pkt, TLV_MESSAGE_DATA, 2);
    // The check above keeps block_len below 8192, so it fits in 16 bits.
    PutIntBE(pkt, static_cast<std::uint32_t>(block_len), 2);
    PutTLVInt(pkt, kTlvRequiredFeatures, 1, 0x01);
    PutIntBE(pkt, kTlvMessageText, 2);
    PutIntBE(pkt, static_cast<std::uint32_t>(4 + msg.size()), 2);
    PutIntBE(pkt, charset, 2);
    PutIntBE(pkt, 0, 2);  // character subset
    PutRawStr(pkt, msg);
    // Type 6 with a zero length and no value.
    PutTLVBytes(pkt, kTlvStoreOffline, 0, nullptr);
    FinishFlap(pkt);
    return;
  }

  // Too long for one frame: each part is cut at a buffer's end.
  TPktBuffer text;
  // The text is cut at this buffer's end, then the block at its own, then the frame; each TLV
  // length is the scratch buffer's Position.
  ResetPkt(text);
  PutIntBE(text, charset, 2);
  PutIntBE(text, 0, 2);  // character subset
  PutRawStr(text, msg);

  TPktBuffer block;
  ResetPkt(block);
  PutTLVInt(block, kTlvRequiredFeatures, 1, 0x01);
  PutTLVBytes(block, kTlvMessageText, text.Position, text.Data);

  PutTLVBytes(pkt, TLV_MESSAGE_DATA, block.Position, block.Data);
  PutTLVBytes(pkt, kTlvStoreOffline, 0, nullptr);
  FinishFlap(pkt);
}

void BuildMetaRequest(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t meta_type,
                      const std::uint8_t* data, std::uint16_t data_len, std::uint16_t& flap_seq,
                      std::uint16_t& meta_seq) {
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  // Only the request made while meta_seq is 2 carries kFirstMetaRequestId.
  PutSnacHeader(pkt, SNAC_META_REQUEST, meta_seq == 2 ? kFirstMetaRequestId : 0, 0);

  TPktBuffer meta;
  ResetPkt(meta);
  // A placeholder, so the UIN and the later fields land at their final offsets before the length
  // is known.
  PutIntLE(meta, 0, 2);  // chunk length, filled in below
  PutIntLE(meta, uin, 4);
  PutIntLE(meta, meta_type, 2);
  PutIntLE(meta, meta_seq, 2);
  if (data != nullptr && data_len > 0) PutBytes(meta, data, data_len);
  const std::uint16_t end = meta.Position;
  meta.Position = 0;
  // The length counts the bytes after the field itself: with no data, end is 10 and 8 is stored.
  PutIntLE(meta, static_cast<std::uint32_t>(end - 2), 2);
  meta.Position = end;

  PutTLVBytes(pkt, TLV_META_DATA, meta.Position, meta.Data);
  FinishFlap(pkt);
  // Advanced after each request, wrapping from 65535 to 0.
  ++meta_seq;
}

void BuildOfflineMsgRequest(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t& flap_seq,
                            std::uint16_t& meta_seq) {
  // Offline-message requests carry no data, so the chunk is the 10-byte head alone.
  BuildMetaRequest(pkt, uin, META_OFFLINE_REQUEST, nullptr, 0, flap_seq, meta_seq);
}

void BuildOfflineMsgDelete(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t& flap_seq,
                           std::uint16_t& meta_seq) {
  BuildMetaRequest(pkt, uin, META_OFFLINE_DELETE, nullptr, 0, flap_seq, meta_seq);
}

void BuildRegistration(TPktBuffer& pkt, const std::string& password, std::uint16_t& flap_seq) {
  static constexpr std::uint8_t kHead[40] = {
      0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x9E, 0x27, 0x00, 0x00, 0x9E, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  static constexpr std::uint8_t kTail[8] = {0x9E, 0x27, 0x00, 0x00, 0x00, 0x00, 0x03, 0x02};
  PutFlapHeader(pkt, TFlapChannel::kSnac, flap_seq);
  PutSnacHeader(pkt, SNAC_REGISTRATION_REQUEST, 0, 0);

  TPktBuffer reg;
  ResetPkt(reg);
  // The block is the 40 fixed bytes, the password as LE16 (length + 1), its characters and a zero,
  // then the 8 fixed bytes; "abc" gives 40 + 6 + 8 = 54 bytes, an empty password 40 + 2 + 8 = 50.
  PutBytes(reg, kHead, sizeof(kHead));
  PutZStrLE(reg, password);
  PutBytes(reg, kTail, sizeof(kTail));

  // Copied whole as the value of TLV 1, its length being reg.Position.
  PutTLVBytes(pkt, kTlvRegistration, reg.Position, reg.Data);
  FinishFlap(pkt);
}

}  // namespace icq

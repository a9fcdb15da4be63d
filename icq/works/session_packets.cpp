#include "icq/works/session_packets.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/secure_wipe.h"

namespace icq {

const std::uint8_t CAPABILITY_BLOCK[64] = {
    0x09, 0x46, 0x13, 0x49, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00,
    0x97, 0xB1, 0x27, 0x51, 0x24, 0x3C, 0x43, 0x34, 0xAD, 0x22, 0xD6, 0xAB, 0xF7, 0x3F, 0x14, 0x92,
    0x2E, 0x7A, 0x64, 0x75, 0xFA, 0xDF, 0x4D, 0xC8, 0x88, 0x6F, 0xEA, 0x35, 0x95, 0xFD, 0xB6, 0xDF,
    0x09, 0x46, 0x13, 0x44, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00,
};

// The family 2 entry names tool id 0x0101, all others 0x0110.
const std::uint8_t CLIENT_READY_BLOCK[80] = {
    0x00, 0x01, 0x00, 0x03, 0x01, 0x10, 0x04, 0x7B,  //
    0x00, 0x13, 0x00, 0x02, 0x01, 0x10, 0x04, 0x7B,  //
    0x00, 0x02, 0x00, 0x01, 0x01, 0x01, 0x04, 0x7B,  //
    0x00, 0x03, 0x00, 0x01, 0x01, 0x10, 0x04, 0x7B,  //
    0x00, 0x15, 0x00, 0x01, 0x01, 0x10, 0x04, 0x7B,  //
    0x00, 0x04, 0x00, 0x01, 0x01, 0x10, 0x04, 0x7B,  //
    0x00, 0x06, 0x00, 0x01, 0x01, 0x10, 0x04, 0x7B,  //
    0x00, 0x09, 0x00, 0x01, 0x01, 0x10, 0x04, 0x7B,  //
    0x00, 0x0A, 0x00, 0x01, 0x01, 0x10, 0x04, 0x7B,  //
    0x00, 0x0B, 0x00, 0x01, 0x01, 0x10, 0x04, 0x7B,  //
};

namespace {

constexpr std::uint8_t kChannelLogin = 1;
constexpr std::uint8_t kChannelSnac = 2;
constexpr std::uint32_t kProtocolVersion = 1;
constexpr std::uint32_t kFirstMetaRequestId = 0x00010002;
constexpr std::uint16_t kMetaOfflineRequest = 0x3C;
constexpr std::uint16_t kMetaOfflineDelete = 0x3E;

// A channel-2 frame whose data is the SNAC header alone.
void BuildBareSnac(TPktBuffer& pkt, std::uint16_t family, std::uint16_t subtype,
                   std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, family, subtype, 0, 0);
  FinishFlap(pkt);
}

void BuildStringList(TPktBuffer& pkt, std::uint16_t subtype, const std::vector<std::string>& list,
                     std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0009, subtype, 0, 0);
  for (const std::string& entry : list) PutStr8(pkt, entry);
  FinishFlap(pkt);
}

}  // namespace

void RoastPassword(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>(static_cast<std::uint8_t>(text[i]) ^ ROAST_TABLE[i % 16]);
}

void BuildLogin(TPktBuffer& pkt, std::uint32_t uin, const std::string& password,
                std::uint16_t& flap_seq) {
  std::string roasted = password;
  RoastPassword(roasted);
  PutFlapHeader(pkt, kChannelLogin, flap_seq);
  PutIntBE(pkt, kProtocolVersion, 4);
  PutTLVStr(pkt, 0x0001, Int64ToText(static_cast<std::int64_t>(uin)));
  PutTLVStr(pkt, 0x0002, roasted);
  platform::SecureWipe(roasted);
  PutTLVStr(pkt, 0x0003, CLIENT_ID_TEXT);
  PutTLVInt(pkt, 0x0016, 2, 0x010A);
  PutTLVInt(pkt, 0x0017, 2, 0x0005);
  PutTLVInt(pkt, 0x0018, 2, 0x0025);
  PutTLVInt(pkt, 0x0019, 2, 0x0001);
  PutTLVInt(pkt, 0x001A, 2, 0x0E90);
  PutTLVInt(pkt, 0x0014, 4, 0x00000055);
  PutTLVStr(pkt, 0x000F, "en");
  PutTLVStr(pkt, 0x000E, "us");
  FinishFlap(pkt);
}

void BuildCookieLogin(TPktBuffer& pkt, const std::string& cookie, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelLogin, flap_seq);
  PutIntBE(pkt, kProtocolVersion, 4);
  PutTLVStr(pkt, 0x0006, cookie);
  FinishFlap(pkt);
}

void BuildRegHello(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelLogin, flap_seq);
  PutIntBE(pkt, kProtocolVersion, 4);
  FinishFlap(pkt);
}

void BuildSignOff(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelLogin, flap_seq);
  FinishFlap(pkt);
}

void BuildFamilyVersions(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  static constexpr std::uint16_t kVersions[10][2] = {
      {0x01, 3}, {0x13, 2}, {0x02, 1}, {0x03, 1}, {0x15, 1},
      {0x04, 1}, {0x06, 1}, {0x09, 1}, {0x0A, 1}, {0x0B, 1},
  };
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0001, 0x0017, 0, 0);
  for (const auto& v : kVersions) {
    PutIntBE(pkt, v[0], 2);
    PutIntBE(pkt, v[1], 2);
  }
  FinishFlap(pkt);
}

void BuildRateInfoRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, 0x0001, 0x0006, flap_seq);
}

void BuildRateAck(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0001, 0x0008, 0, 0);
  for (std::uint32_t rate_class = 1; rate_class <= 5; ++rate_class) PutIntBE(pkt, rate_class, 2);
  FinishFlap(pkt);
}

void BuildSelfInfoRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, 0x0001, 0x000E, flap_seq);
}

void BuildLocationRightsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, 0x0002, 0x0002, flap_seq);
}

void BuildBuddyRightsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, 0x0003, 0x0002, flap_seq);
}

void BuildIcbmParamsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, 0x0004, 0x0004, flap_seq);
}

void BuildPrivacyRightsRequest(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  BuildBareSnac(pkt, 0x0009, 0x0002, flap_seq);
}

void BuildCapabilities(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0002, 0x0004, 0, 0);
  PutTLVBytes(pkt, 0x0005, sizeof(CAPABILITY_BLOCK), CAPABILITY_BLOCK);
  FinishFlap(pkt);
}

void BuildIcbmParams(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0004, 0x0002, 0, 0);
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
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0001, 0x001E, 0, 0);
  PutTLVInt(pkt, 0x0006, 4, status);
  PutTLVInt(pkt, 0x0008, 2, 0);

  std::uint8_t conn_type = DC_TYPE_NORMAL;
  if (proxy_type == P_SOCKS4 || proxy_type == P_SOCKS5)
    conn_type = DC_TYPE_SOCKS;
  else if (proxy_type == P_HTTPS || proxy_type == P_HTTP)
    conn_type = DC_TYPE_FIREWALL;

  TPktBuffer dc;
  ResetPkt(dc);
  std::uint8_t ip_bytes[4];
  std::memcpy(ip_bytes, &ip, 4);  // already in network order in memory
  PutBytes(dc, ip_bytes, 4);
  PutIntBE(dc, port, 4);
  PutIntBE(dc, conn_type, 1);
  PutIntBE(dc, 0x0008, 2);  // peer protocol version
  PutIntBE(dc, dc_cookie, 4);
  PutIntBE(dc, 0x00000050, 4);                     // web port
  PutIntBE(dc, 0x00000003, 4);                     // client features
  for (int i = 0; i < 3; ++i) PutIntBE(dc, 0, 4);  // time stamps
  PutIntBE(dc, 0, 2);
  PutTLVBytes(pkt, 0x000C, dc.Position, dc.Data);
  FinishFlap(pkt);
}

void BuildIdleTime(TPktBuffer& pkt, bool idle, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0001, 0x0011, 0, 0);
  PutIntBE(pkt, idle ? 60 : 0, 4);
  FinishFlap(pkt);
}

void BuildClientReady(TPktBuffer& pkt, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0001, 0x0002, 0, 0);
  PutBytes(pkt, CLIENT_READY_BLOCK, sizeof(CLIENT_READY_BLOCK));
  FinishFlap(pkt);
}

void BuildContactList(TPktBuffer& pkt, std::span<const std::uint32_t> uins, int last_index,
                      std::uint16_t& flap_seq) {
  BuildContactList(pkt, uins, 0, last_index, flap_seq);
}

int BuildContactList(TPktBuffer& pkt, std::span<const std::uint32_t> uins, int first_index,
                     int last_index, std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0003, 0x0004, 0, 0);
  int i = std::max(first_index, 0);
  for (; i <= last_index && static_cast<std::size_t>(i) < uins.size(); ++i) {
    // A UIN that does not fit whole waits for the next frame.
    const std::size_t digits = std::to_string(uins[static_cast<std::size_t>(i)]).size();
    if (pkt.Position + 1 + digits > PKT_BUFFER_SIZE) break;
    PutUINStr(pkt, uins[static_cast<std::size_t>(i)]);
  }
  FinishFlap(pkt);
  return i;
}

void BuildVisibleList(TPktBuffer& pkt, const std::vector<std::string>& list,
                      std::uint16_t& flap_seq) {
  BuildStringList(pkt, 0x0005, list, flap_seq);
}

void BuildInvisibleList(TPktBuffer& pkt, const std::vector<std::string>& list,
                        std::uint16_t& flap_seq) {
  BuildStringList(pkt, 0x0007, list, flap_seq);
}

void BuildMessage(TPktBuffer& pkt, std::uint32_t cookie_high, std::uint32_t cookie_low,
                  std::uint32_t uin, const std::string& msg, std::uint16_t& flap_seq) {
  BuildMessage(pkt, cookie_high, cookie_low, uin, msg, 0, flap_seq);
}

void BuildMessage(TPktBuffer& pkt, std::uint32_t cookie_high, std::uint32_t cookie_low,
                  std::uint32_t uin, const std::string& msg, std::uint16_t charset,
                  std::uint16_t& flap_seq) {
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0004, 0x0006, 0, 0);
  PutIntBE(pkt, cookie_high, 4);
  PutIntBE(pkt, cookie_low, 4);
  PutIntBE(pkt, 0x0001, 2);  // message channel 1: plain text
  PutUINStr(pkt, uin);

  TPktBuffer text;
  ResetPkt(text);
  PutIntBE(text, charset, 2);
  PutIntBE(text, 0, 2);  // character subset
  PutRawStr(text, msg);

  TPktBuffer block;
  ResetPkt(block);
  PutTLVInt(block, 0x0501, 1, 0x01);  // required features
  PutTLVBytes(block, 0x0101, text.Position, text.Data);

  PutTLVBytes(pkt, 0x0002, block.Position, block.Data);
  PutTLVBytes(pkt, 0x0006, 0, nullptr);
  FinishFlap(pkt);
}

void BuildMetaRequest(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t meta_type,
                      const std::uint8_t* data, std::uint16_t data_len, std::uint16_t& flap_seq,
                      std::uint16_t& meta_seq) {
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0015, 0x0002, meta_seq == 2 ? kFirstMetaRequestId : 0, 0);

  TPktBuffer meta;
  ResetPkt(meta);
  PutIntLE(meta, 0, 2);  // chunk length, filled in below
  PutIntLE(meta, uin, 4);
  PutIntLE(meta, meta_type, 2);
  PutIntLE(meta, meta_seq, 2);
  if (data != nullptr && data_len > 0) PutBytes(meta, data, data_len);
  const std::uint16_t end = meta.Position;
  meta.Position = 0;
  PutIntLE(meta, static_cast<std::uint32_t>(end - 2), 2);
  meta.Position = end;

  PutTLVBytes(pkt, 0x0001, meta.Position, meta.Data);
  FinishFlap(pkt);
  ++meta_seq;
}

void BuildOfflineMsgRequest(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t& flap_seq,
                            std::uint16_t& meta_seq) {
  BuildMetaRequest(pkt, uin, kMetaOfflineRequest, nullptr, 0, flap_seq, meta_seq);
}

void BuildOfflineMsgDelete(TPktBuffer& pkt, std::uint32_t uin, std::uint16_t& flap_seq,
                           std::uint16_t& meta_seq) {
  BuildMetaRequest(pkt, uin, kMetaOfflineDelete, nullptr, 0, flap_seq, meta_seq);
}

void BuildRegistration(TPktBuffer& pkt, const std::string& password, std::uint16_t& flap_seq) {
  static constexpr std::uint8_t kHead[40] = {
      0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x9E, 0x27, 0x00, 0x00, 0x9E, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  static constexpr std::uint8_t kTail[8] = {0x9E, 0x27, 0x00, 0x00, 0x00, 0x00, 0x03, 0x02};
  PutFlapHeader(pkt, kChannelSnac, flap_seq);
  PutSnacHeader(pkt, 0x0017, 0x0004, 0, 0);

  TPktBuffer reg;
  ResetPkt(reg);
  PutBytes(reg, kHead, sizeof(kHead));
  PutZStrLE(reg, password);
  PutBytes(reg, kTail, sizeof(kTail));

  PutTLVBytes(pkt, 0x0001, reg.Position, reg.Data);
  FinishFlap(pkt);
}

}  // namespace icq

// Session packet builders: every expected frame is written out byte by byte.

#include "icq/works/session_packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/pkt_hex.h"

namespace icq {
namespace {

using testsupport::BuiltBytes;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::UnhexBytes;

// The 51 bytes that TLV 3 (length 00 33) carries in both login frames, kept in one place so the
// two expected frames cannot drift apart.
const char* const kClientIdHex =
    "49 43 51 20 49 6E 63 2E 20 2D 20 50 72 6F 64 75 63 74 20 6F 66 20 49 43 51 20 28 54 4D 29 "
    "2E 32 30 30 33 62 2E 35 2E 35 36 2E 31 2E 33 39 31 36 2E 38 35";

// Four 16-byte blocks, 64 bytes in all, which is the 00 40 length of TLV 5 in the Capabilities
// frame; 10 SNAC bytes, 4 TLV header bytes and these 64 give its length 0x4E.
const char* const kCapabilitiesHex =
    "09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00 "
    "97 B1 27 51 24 3C 43 34 AD 22 D6 AB F7 3F 14 92 "
    "2E 7A 64 75 FA DF 4D C8 88 6F EA 35 95 FD B6 DF "
    "09 46 13 44 4C 7F 11 D1 82 22 44 45 53 54 00 00";

// Ten 8-byte entries whose first four bytes repeat, in the same order, the family and version
// pairs of the FamilyVersions frame; 80 bytes plus the 10-byte SNAC header give the ClientReady
// length 0x5A.
const char* const kClientReadyHex =
    "00 01 00 03 01 10 04 7B  00 13 00 02 01 10 04 7B  00 02 00 01 01 01 04 7B "
    "00 03 00 01 01 10 04 7B  00 15 00 01 01 10 04 7B  00 04 00 01 01 10 04 7B "
    "00 06 00 01 01 10 04 7B  00 09 00 01 01 10 04 7B  00 0A 00 01 01 10 04 7B "
    "00 0B 00 01 01 10 04 7B";

// Each case gets a freshly dirtied buffer and the sequence 0x1234 from the test loop; the lambda
// wraps the builder so that builders with different extra arguments can share one loop.
struct BuilderCase {
  const char* name;
  std::function<void(TPktBuffer&, std::uint16_t&)> build;
  std::string expected;  // hex; the FLAP sequence is always 12 34
};

// Copies the four bytes into the integer in the order given, so the value's memory holds a, b, c,
// d on any host; the SetStatus frames expect those bytes in that order, e.g. C0 A8 01 14 for
// 192.168.1.20.
std::uint32_t NetOrder(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t ip;
  std::memcpy(&ip, bytes, 4);
  return ip;
}

// Each frame starts with 2A, the channel, the sequence 12 34 and a big-endian length of the rest.
// On channel 2 the rest opens with a 10-byte header (family, subtype, six zero bytes), so a
// request with no body has length 0A. The Login length 0x7C traces as 4 + 8 (UIN "1234") + 7
// (roasted "abc") + 55 (TLV 3) + 30 (five 2-byte TLVs) + 8 (TLV 14) + 12 (TLVs 0F and 0E) = 124;
// the long-password case trades 3 UIN bytes for 15 more password bytes, giving 0x88.
std::vector<BuilderCase> Cases() {
  return {
      {"SignOff", [](TPktBuffer& p, std::uint16_t& s) { BuildSignOff(p, s); }, "2A 01 12 34 00 00"},
      {"Login", [](TPktBuffer& p, std::uint16_t& s) { BuildLogin(p, 1234, "abc", s); },
       std::string("2A 01 12 34 00 7C  00 00 00 01  00 01 00 04 31 32 33 34 "
                   "00 02 00 03 92 44 E2  00 03 00 33 ") +
           kClientIdHex +
           " 00 16 00 02 01 0A  00 17 00 02 00 05  00 18 00 02 00 25  00 19 00 02 00 01 "
           " 00 1A 00 02 0E 90  00 14 00 04 00 00 00 55  00 0F 00 02 65 6E  00 0E 00 02 75 73"},
      {"LoginLongPassword",  // the 17th and 18th characters start the table again
       [](TPktBuffer& p, std::uint16_t& s) { BuildLogin(p, 7, std::string(18, '\0'), s); },
       std::string("2A 01 12 34 00 88  00 00 00 01  00 01 00 01 37 "
                   "00 02 00 12 F3 26 81 C4 39 86 DB 92 71 A3 B9 E6 53 7A 95 7C F3 26 "
                   "00 03 00 33 ") +
           kClientIdHex +
           " 00 16 00 02 01 0A  00 17 00 02 00 05  00 18 00 02 00 25  00 19 00 02 00 01 "
           " 00 1A 00 02 0E 90  00 14 00 04 00 00 00 55  00 0F 00 02 65 6E  00 0E 00 02 75 73"},
      {"CookieLogin",
       [](TPktBuffer& p, std::uint16_t& s) {
         // The explicit length keeps the embedded 00 byte, so all five bytes reach TLV 6; 4 + 4 +
         // 5 gives the frame length 0x0D.
         BuildCookieLogin(p, std::string("\x01\x02\xFF\x00\x41", 5), s);
       },
       "2A 01 12 34 00 0D  00 00 00 01  00 06 00 05 01 02 FF 00 41"},
      {"CookieLoginEmpty", [](TPktBuffer& p, std::uint16_t& s) { BuildCookieLogin(p, "", s); },
       "2A 01 12 34 00 08  00 00 00 01  00 06 00 00"},
      {"RegHello", [](TPktBuffer& p, std::uint16_t& s) { BuildRegHello(p, s); },
       "2A 01 12 34 00 04  00 00 00 01"},
      {"RateInfoRequest", [](TPktBuffer& p, std::uint16_t& s) { BuildRateInfoRequest(p, s); },
       "2A 02 12 34 00 0A  00 01 00 06 00 00 00 00 00 00"},
      {"SelfInfoRequest", [](TPktBuffer& p, std::uint16_t& s) { BuildSelfInfoRequest(p, s); },
       "2A 02 12 34 00 0A  00 01 00 0E 00 00 00 00 00 00"},
      {"LocationRightsRequest",
       [](TPktBuffer& p, std::uint16_t& s) { BuildLocationRightsRequest(p, s); },
       "2A 02 12 34 00 0A  00 02 00 02 00 00 00 00 00 00"},
      {"BuddyRightsRequest", [](TPktBuffer& p, std::uint16_t& s) { BuildBuddyRightsRequest(p, s); },
       "2A 02 12 34 00 0A  00 03 00 02 00 00 00 00 00 00"},
      {"IcbmParamsRequest", [](TPktBuffer& p, std::uint16_t& s) { BuildIcbmParamsRequest(p, s); },
       "2A 02 12 34 00 0A  00 04 00 04 00 00 00 00 00 00"},
      {"PrivacyRightsRequest",
       [](TPktBuffer& p, std::uint16_t& s) { BuildPrivacyRightsRequest(p, s); },
       "2A 02 12 34 00 0A  00 09 00 02 00 00 00 00 00 00"},
      {"FamilyVersions", [](TPktBuffer& p, std::uint16_t& s) { BuildFamilyVersions(p, s); },
       "2A 02 12 34 00 32  00 01 00 17 00 00 00 00 00 00 "
       "00 01 00 03  00 13 00 02  00 02 00 01  00 03 00 01  00 15 00 01 "
       "00 04 00 01  00 06 00 01  00 09 00 01  00 0A 00 01  00 0B 00 01"},
      {"RateAck", [](TPktBuffer& p, std::uint16_t& s) { BuildRateAck(p, s); },
       "2A 02 12 34 00 14  00 01 00 08 00 00 00 00 00 00  00 01 00 02 00 03 00 04 00 05"},
      {"Capabilities", [](TPktBuffer& p, std::uint16_t& s) { BuildCapabilities(p, s); },
       std::string("2A 02 12 34 00 4E  00 02 00 04 00 00 00 00 00 00  00 05 00 40 ") +
           kCapabilitiesHex},
      {"IcbmParams", [](TPktBuffer& p, std::uint16_t& s) { BuildIcbmParams(p, s); },
       "2A 02 12 34 00 1A  00 04 00 02 00 00 00 00 00 00 "
       "00 00 00 00 00 03 1F 40 03 E7 03 E7 00 00 00 00"},
      {"ClientReady", [](TPktBuffer& p, std::uint16_t& s) { BuildClientReady(p, s); },
       std::string("2A 02 12 34 00 5A  00 01 00 02 00 00 00 00 00 00 ") + kClientReadyHex},
      {"IdleTimeIdle", [](TPktBuffer& p, std::uint16_t& s) { BuildIdleTime(p, true, s); },
       "2A 02 12 34 00 0E  00 01 00 11 00 00 00 00 00 00  00 00 00 3C"},
      {"IdleTimeActive", [](TPktBuffer& p, std::uint16_t& s) { BuildIdleTime(p, false, s); },
       "2A 02 12 34 00 0E  00 01 00 11 00 00 00 00 00 00  00 00 00 00"},
      {"SetStatusDirect",
       [](TPktBuffer& p, std::uint16_t& s) {
         // Status 0x00080001 becomes TLV 6's value 00 08 00 01. TLV 0C holds 37 bytes: the
         // address, the port 5000 as 00 00 13 88, one byte that is 04 here, 00 08, the 11 22 33 44
         // argument, two fixed words and 14 zero bytes. 10 + 8 + 6 + 41 gives length 0x41.
         BuildSetStatus(p, 0x00080001, NetOrder(192, 168, 1, 20), 5000, 0x11223344, P_NONE, s);
       },
       "2A 02 12 34 00 41  00 01 00 1E 00 00 00 00 00 00 "
       "00 06 00 04 00 08 00 01  00 08 00 02 00 00  00 0C 00 25 "
       "C0 A8 01 14  00 00 13 88  04  00 08  11 22 33 44  00 00 00 50  00 00 00 03 "
       "00 00 00 00 00 00 00 00 00 00 00 00  00 00"},
      {"SetStatusSocks5",  // behind a proxy the caller passes port 0
       [](TPktBuffer& p, std::uint16_t& s) {
         // With SOCKS5 the byte after the port is 02, as it is for SOCKS4 below, while HTTPS gives
         // 01.
         BuildSetStatus(p, 0x00000100, NetOrder(10, 0, 0, 7), 0, 0x7FFFFFFE, P_SOCKS5, s);
       },
       "2A 02 12 34 00 41  00 01 00 1E 00 00 00 00 00 00 "
       "00 06 00 04 00 00 01 00  00 08 00 02 00 00  00 0C 00 25 "
       "0A 00 00 07  00 00 00 00  02  00 08  7F FF FF FE  00 00 00 50  00 00 00 03 "
       "00 00 00 00 00 00 00 00 00 00 00 00  00 00"},
      {"SetStatusSocks4NoManager",
       [](TPktBuffer& p, std::uint16_t& s) { BuildSetStatus(p, 0, 0, 0, 0, P_SOCKS4, s); },
       "2A 02 12 34 00 41  00 01 00 1E 00 00 00 00 00 00 "
       "00 06 00 04 00 00 00 00  00 08 00 02 00 00  00 0C 00 25 "
       "00 00 00 00  00 00 00 00  02  00 08  00 00 00 00  00 00 00 50  00 00 00 03 "
       "00 00 00 00 00 00 00 00 00 00 00 00  00 00"},
      {"SetStatusHttps",  // an HTTP proxy cannot carry incoming peers: firewalled
       [](TPktBuffer& p, std::uint16_t& s) { BuildSetStatus(p, 0, 0, 0, 0, P_HTTPS, s); },
       "2A 02 12 34 00 41  00 01 00 1E 00 00 00 00 00 00 "
       "00 06 00 04 00 00 00 00  00 08 00 02 00 00  00 0C 00 25 "
       "00 00 00 00  00 00 00 00  01  00 08  00 00 00 00  00 00 00 50  00 00 00 03 "
       "00 00 00 00 00 00 00 00 00 00 00 00  00 00"},
      {"ContactList",
       [](TPktBuffer& p, std::uint16_t& s) {
         // The 1 is the last index sent, inclusive, so 99 at index 2 stays out. Each UIN goes as
         // decimal digits after a length byte, so 4000000000 is 0A plus ten digits, and 10 + 5 +
         // 11 gives length 0x1A.
         const std::uint32_t uins[] = {1234, 4000000000u, 99};
         BuildContactList(p, uins, 1, s);
       },
       "2A 02 12 34 00 1A  00 03 00 04 00 00 00 00 00 00 "
       "04 31 32 33 34  0A 34 30 30 30 30 30 30 30 30 30"},
      {"ContactListNone",
       [](TPktBuffer& p, std::uint16_t& s) {
         const std::uint32_t uins[] = {1234};
         // A last index of -1 sends no UINs, but the header-only frame still takes a sequence
         // number, as the loop below checks.
         BuildContactList(p, uins, -1, s);
       },
       "2A 02 12 34 00 0A  00 03 00 04 00 00 00 00 00 00"},
      {"VisibleList",  // entries go out as stored, an empty one included
       [](TPktBuffer& p, std::uint16_t& s) {
         // Each entry is a length byte and its bytes with nothing trimmed, so "" becomes a lone 00
         // and the blank in "ab c" stays; 10 + 4 + 1 + 5 gives 0x14.
         BuildVisibleList(p, {"111", "", "ab c"}, s);
       },
       "2A 02 12 34 00 14  00 09 00 05 00 00 00 00 00 00  03 31 31 31  00  04 61 62 20 63"},
      {"VisibleListEmpty", [](TPktBuffer& p, std::uint16_t& s) { BuildVisibleList(p, {}, s); },
       "2A 02 12 34 00 0A  00 09 00 05 00 00 00 00 00 00"},
      {"InvisibleList", [](TPktBuffer& p, std::uint16_t& s) { BuildInvisibleList(p, {"42"}, s); },
       "2A 02 12 34 00 0D  00 09 00 07 00 00 00 00 00 00  02 34 32"},
      {"Message",
       [](TPktBuffer& p, std::uint16_t& s) { BuildMessage(p, 0, 0x00ABCDEF, 1234, "hi", s); },
       "2A 02 12 34 00 30  00 04 00 06 00 00 00 00 00 00 "
       "00 00 00 00 00 AB CD EF  00 01  04 31 32 33 34 "
       "00 02 00 0F  05 01 00 01 01  01 01 00 06 00 00 00 00 68 69  00 06 00 00"},
      {"MessageEmpty",
       [](TPktBuffer& p, std::uint16_t& s) { BuildMessage(p, 0x01020304, 5, 42, "", s); },
       "2A 02 12 34 00 2C  00 04 00 06 00 00 00 00 00 00 "
       "01 02 03 04 00 00 00 05  00 01  02 34 32 "
       "00 02 00 0D  05 01 00 01 01  01 01 00 04 00 00 00 00  00 06 00 00"},
      {"Registration", [](TPktBuffer& p, std::uint16_t& s) { BuildRegistration(p, "pw", s); },
       "2A 02 12 34 00 43  00 17 00 04 00 00 00 00 00 00  00 01 00 35 "
       "00 00 00 00  28 00 03 00  00 00 00 00 00 00 00 00  9E 27 00 00  9E 27 00 00 "
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "03 00 70 77 00  9E 27 00 00  00 00  03 02"},
      {"RegistrationEmptyPassword",
       [](TPktBuffer& p, std::uint16_t& s) { BuildRegistration(p, "", s); },
       "2A 02 12 34 00 40  00 17 00 04 00 00 00 00 00 00  00 01 00 32 "
       "00 00 00 00  28 00 03 00  00 00 00 00 00 00 00 00  9E 27 00 00  9E 27 00 00 "
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00  9E 27 00 00  00 00  03 02"},
  };
}

// Every builder must write the incoming sequence 12 34 into its header and advance the counter
// exactly once, to 0x1235.
TEST(SessionPackets, EachBuilderWritesItsFrame) {
  for (const BuilderCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TPktBuffer pkt;
    std::memset(pkt.Data, 0xEE, sizeof(pkt.Data));  // old bytes must not leak in
    // A nonzero starting position checks that each builder starts its frame afresh instead of
    // appending to what the buffer held.
    pkt.Position = 300;
    std::uint16_t seq = 0x1234;
    c.build(pkt, seq);
    EXPECT_EQ(Hex(BuiltBytes(pkt)), Hex(UnhexBytes(c.expected)));
    EXPECT_EQ(seq, 0x1235);
  }
}

// The delete request's TLV 1 body is little-endian: its own length 08 00, the UIN 123456 as 40 E2
// 01 00, type 3E 00, then the meta counter 02 00. Because the counter is 2, the SNAC request id is
// 00 01 00 02.
TEST(SessionPackets, MetaRequestFirstCarriesRequestIdAndAdvancesCounter) {
  TPktBuffer pkt;
  std::uint16_t seq = 0x1234;
  std::uint16_t meta = 2;
  BuildOfflineMsgDelete(pkt, 123456, seq, meta);
  EXPECT_EQ(Hex(BuiltBytes(pkt)), Hex(UnhexBytes("2A 02 12 34 00 18  00 15 00 02 00 00 00 01 00 02 "
                                                 "00 01 00 0A  08 00 40 E2 01 00 3E 00 02 00")));
  // The counter is written first and advanced afterwards, so this frame carried 2.
  EXPECT_EQ(meta, 3);
  EXPECT_EQ(seq, 0x1235);

  const std::uint8_t data[] = {0x01, 0x02, 0x03};
  // The reused buffer is overwritten, not appended to. This frame carries meta 3 and so a zero
  // request id. Its inner length 0B covers 4 UIN bytes, type D0 07, counter 03 00 and the three
  // data bytes; TLV 1 is then 0x0D and the frame 0x1B.
  BuildMetaRequest(pkt, 123456, 0x07D0, data, sizeof(data), seq, meta);
  EXPECT_EQ(Hex(BuiltBytes(pkt)),
            Hex(UnhexBytes("2A 02 12 35 00 1B  00 15 00 02 00 00 00 00 00 00 "
                           "00 01 00 0D  0B 00 40 E2 01 00 D0 07 03 00 01 02 03")));
  EXPECT_EQ(meta, 4);
}

// The offline-message request: meta type 3C, no data; the first request of a
// session (meta counter 2) carries request id 00 01 00 02, later ones 0.
TEST(SessionPackets, OfflineMsgRequest) {
  struct Case {
    std::uint32_t uin;
    std::uint16_t meta;
    const char* expected;
  };
  // The second case shows that a UIN of 4294967295 comes out as FF FF FF FF, and that a counter
  // other than 2 gives an all-zero request id.
  const Case cases[] = {
      {123456, 2,
       "2A 02 0F 00 00 18  00 15 00 02 00 00 00 01 00 02  00 01 00 0A  08 00 40 E2 01 00 3C 00 "
       "02 00"},
      {4294967295u, 7,
       "2A 02 0F 00 00 18  00 15 00 02 00 00 00 00 00 00  00 01 00 0A  08 00 FF FF FF FF 3C 00 "
       "07 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TPktBuffer pkt;
    std::uint16_t seq = 0x0F00;
    std::uint16_t meta = c.meta;
    BuildOfflineMsgRequest(pkt, c.uin, seq, meta);
    EXPECT_EQ(Hex(BuiltBytes(pkt)), Hex(UnhexBytes(c.expected)));
    EXPECT_EQ(seq, 0x0F01);
    EXPECT_EQ(meta, c.meta + 1);
  }
}

// The counter is written as FF FF and then wraps to 0; the sequence 0 shows as 00 00 in the
// header.
TEST(SessionPackets, MetaCounterWraps) {
  TPktBuffer pkt;
  std::uint16_t seq = 0;
  std::uint16_t meta = 0xFFFF;
  BuildOfflineMsgDelete(pkt, 1, seq, meta);
  EXPECT_EQ(Hex(BuiltBytes(pkt)), Hex(UnhexBytes("2A 02 00 00 00 18  00 15 00 02 00 00 00 00 00 00 "
                                                 "00 01 00 0A  08 00 01 00 00 00 3E 00 FF FF")));
  EXPECT_EQ(meta, 0);
}

// Eighteen zero bytes expose the table itself, whose 17th and 18th outputs repeat the first two.
// Roasting the result again gives back the zeros.
TEST(SessionPackets, RoastPasswordUsesTableModulo16) {
  std::string text(18, '\0');
  RoastPassword(text);
  EXPECT_EQ(Hex(Bytes(text.begin(), text.end())),
            "F3 26 81 C4 39 86 DB 92 71 A3 B9 E6 53 7A 95 7C F3 26");
  std::string back = text;
  RoastPassword(back);
  EXPECT_EQ(back, std::string(18, '\0'));
}

// The password is taken by reference, so the builder must roast a copy and leave the caller's
// string unchanged.
TEST(SessionPackets, LoginLeavesCallersPasswordAlone) {
  TPktBuffer pkt;
  std::uint16_t seq = 0;
  const std::string password = "secret";
  BuildLogin(pkt, 1, password, seq);
  EXPECT_EQ(password, "secret");
}

// The first frame carries FF FF and the counter wraps, so SignOff gets 00 00 and leaves the
// counter at 1.
TEST(SessionPackets, ConsecutiveBuildersTakeConsecutiveSequences) {
  TPktBuffer pkt;
  std::uint16_t seq = 0xFFFF;
  BuildRateInfoRequest(pkt, seq);
  EXPECT_EQ(pkt.Data[2], 0xFF);
  EXPECT_EQ(pkt.Data[3], 0xFF);
  BuildSignOff(pkt, seq);
  EXPECT_EQ(Hex(BuiltBytes(pkt)), "2A 01 00 00 00 00");
  EXPECT_EQ(seq, 1);
}

// A 9000-byte text cannot fit, so the frame stops at the buffer's 8192 bytes.
TEST(SessionPackets, OversizedMessageIsCutAtBufferEnd) {
  TPktBuffer pkt;
  std::uint16_t seq = 0;
  BuildMessage(pkt, 0, 1, 1, std::string(9000, 'x'), seq);
  EXPECT_EQ(pkt.Position, 8192);
  // The FLAP length describes the data that was kept.
  EXPECT_EQ((pkt.Data[4] << 8) | pkt.Data[5], 8192 - 6);
}

// Around the longest text that fits one frame whole (8143 bytes to UIN 1)
// and far past it:
// the lengths of TLV 2 and of the text TLV, and the frame's last bytes.
TEST(SessionPackets, MessageThatJustFitsAndOneByteMore) {
  // For 8143 bytes: 45 header bytes + 8143 text bytes + the 4 bytes of TLV 6 make exactly 8192.
  // TLV 2 holds 13 + 8143 = 8156 (1F DC) and the text TLV 4 + 8143 = 8147 (1F D3). One byte more
  // pushes the last byte of TLV 6 past the end.
  struct Case {
    std::size_t text;
    const char* tlv2_len;
    const char* text_len;
    const char* tail;
  } cases[] = {
      {8143, "1F DC", "1F D3", "78 78 00 06 00 00"},
      // Past the end: TLV 6 keeps its type and the low byte of its length.
      {8144, "1F DD", "1F D4", "78 78 78 00 06 00"},
      // Each length is that of what its buffer kept; TLV 6 is cut off.
      {9000, "20 00", "20 00", "78 78 78 78 78 78"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TPktBuffer pkt;
    std::uint16_t seq = 0;
    BuildMessage(pkt, 0, 1, 1, std::string(c.text, 'x'), seq);
    ASSERT_EQ(pkt.Position, 8192);
    const Bytes b = BuiltBytes(pkt);
    // FLAP 6, SNAC 10, cookie 8, channel 2, "1" with its length: TLV 2 at 28.
    EXPECT_EQ(Hex(Bytes(b.begin() + 28, b.begin() + 32)), std::string("00 02 ") + c.tlv2_len);
    EXPECT_EQ(Hex(Bytes(b.begin() + 32, b.begin() + 45)),
              std::string("05 01 00 01 01 01 01 ") + c.text_len + " 00 00 00 00");
    const std::string tail(c.tail);
    // Hex text takes three characters per byte less the final blank, so 17 characters of tail mean
    // 6 bytes counted back from the end.
    EXPECT_EQ(Hex(Bytes(b.end() - static_cast<long>((tail.size() + 1) / 3), b.end())), tail);
  }
}

TEST(SessionPackets, LongContactListSplitsBetweenWholeUINs) {
  // A frame holds 8192 bytes: after the 16 of FLAP and SNAC headers, 817
  // nine-digit UINs (10 bytes each) or 743 ten-digit ones (11 bytes each).
  struct Case {
    const char* name;
    std::uint32_t first_uin;
    int count;
    std::vector<int> per_frame;
    std::vector<const char*> headers;
  } cases[] = {
      {"1000 nine-digit UINs",
       100000000,
       1000,
       {817, 183},
       {"2A 02 12 34 1F F4 00 03 00 04 00 00 00 00 00 00",
        "2A 02 12 35 07 30 00 03 00 04 00 00 00 00 00 00"}},
      {"817 nine-digit UINs fill one frame",
       100000000,
       817,
       {817},
       {"2A 02 12 34 1F F4 00 03 00 04 00 00 00 00 00 00"}},
      {"1500 ten-digit UINs",
       4000000000u,
       1500,
       {743, 743, 14},
       {"2A 02 12 34 1F F7 00 03 00 04 00 00 00 00 00 00",
        "2A 02 12 35 1F F7 00 03 00 04 00 00 00 00 00 00",
        "2A 02 12 36 00 A4 00 03 00 04 00 00 00 00 00 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> uins;
    // The numbers run from 100000000 to 100000999 and from 4000000000 to 4000001499, so each
    // case's UINs all have the same digit count and all fit in 32 bits.
    for (int i = 0; i < c.count; ++i) uins.push_back(c.first_uin + static_cast<std::uint32_t>(i));
    std::uint16_t seq = 0x1234;
    int next = 0;
    for (std::size_t frame = 0; frame < c.per_frame.size(); ++frame) {
      TPktBuffer pkt;
      const int first = next;
      // The last index is inclusive and the return value is the index of the first UIN not yet
      // sent; the next frame starts there in a new buffer with the advanced sequence. For 1000
      // nine-digit UINs: 817 × 10 + 16 = 8186 bytes, FLAP length 0x1FF4, then 183 × 10 + 10 =
      // 0x730.
      next = BuildContactList(pkt, uins, first, c.count - 1, seq);
      ASSERT_EQ(next - first, c.per_frame[frame]);
      // Each UIN whole: its length byte, then its digits.
      std::string expected = c.headers[frame];
      for (int i = first; i < next; ++i) {
        const std::string digits = std::to_string(uins[static_cast<std::size_t>(i)]);
        expected += " " + Hex(Bytes{static_cast<std::uint8_t>(digits.size())}) + " " +
                    Hex(Bytes(digits.begin(), digits.end()));
      }
      EXPECT_EQ(Hex(BuiltBytes(pkt)), expected);
    }
    // Once the frames are done, every UIN up to the last index has been sent, none twice.
    EXPECT_EQ(next, c.count);
  }
}

}  // namespace
}  // namespace icq

// Peer packets of protocol version 8. Every expected byte string was worked
// out by the independent Python peer (tests/sandbox/peer_v8.py) with the
// same random values, and is written out here as hex.

#include "icq/works/peer_packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/pkt_hex.h"

namespace icq {
namespace {

using testsupport::BuiltHex;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::UnhexBytes;

// Hands out the given values in turn, as the random source.
TPeerRandom Values(std::vector<std::uint32_t> values) {
  auto next = std::make_shared<std::size_t>(0);
  return [values, next] { return values.at((*next)++); };
}

std::uint32_t NetOrder(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t ip;
  std::memcpy(&ip, bytes, 4);
  return ip;
}

TEST(PeerCheckText, HoldsTheProtocolText) {
  EXPECT_EQ(PEER_CHECK_TEXT[0], 'A');
  EXPECT_EQ(PEER_CHECK_TEXT[155], '(');
  EXPECT_EQ(PEER_CHECK_TEXT[156], '"');
  EXPECT_EQ(PEER_CHECK_TEXT[185], '"');
  EXPECT_EQ(PEER_CHECK_TEXT[236], '"');
  EXPECT_EQ(PEER_CHECK_TEXT[255], 'n');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(PEER_CHECK_TEXT) + 237, 19),
            "ICQ Services and In");
}

TEST(PeerBuilders, Init) {
  TPktBuffer pkt;
  BuildPeerInit(pkt, 0x11223344, 1001, 1002, 0x1F40, NetOrder(192, 168, 0, 1),
                NetOrder(10, 0, 0, 2), false);
  EXPECT_EQ(BuiltHex(pkt),
            "FF 08 00 2B 00 E9 03 00 00 00 00 40 1F 00 00 EA 03 00 00 C0 A8 00 01 0A 00 00 02 "
            "04 40 1F 00 00 11 22 33 44 50 00 00 00 03 00 00 00 00 00 00 00");
  BuildPeerInit(pkt, 0, 1, 2, 3, 0, 0, true);
  EXPECT_EQ(pkt.Position, 48);
  EXPECT_EQ(pkt.Data[27], 0x02);  // the firewall flag's connection type
}

TEST(PeerBuilders, SecondInitAndAcknowledgement) {
  TPktBuffer pkt;
  BuildPeerInit2(pkt, true);
  EXPECT_EQ(BuiltHex(pkt),
            "03 0A 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 04 00 00 00 00 "
            "00 00 00 00 00");
  BuildPeerInit2(pkt, false);
  EXPECT_EQ(BuiltHex(pkt),
            "03 0A 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 01 00 04 00");
  BuildPeerInitAck(pkt);
  EXPECT_EQ(BuiltHex(pkt), "01 00 00 00");
}

TEST(PeerBuilders, MessageHeader) {
  TPktBuffer pkt;
  BuildPeerMsgHeader(pkt, 0x07EE, 0x03E8, 0xABCD, false);
  EXPECT_EQ(BuiltHex(pkt),
            "02 00 00 00 00 EE 07 0E 00 CD AB 00 00 00 00 00 00 00 00 00 00 00 00 E8 03 01 00");
  BuildPeerMsgHeader(pkt, 0x07DA, 1, 2, true);
  EXPECT_EQ(BuiltHex(pkt),
            "02 00 00 00 00 DA 07 0E 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00");
}

TEST(PeerBuilders, AcknowledgementIsScrambled) {
  TPktBuffer pkt;
  BuildPeerAck(pkt, 0xFFFE, Values({1000, 77}));
  // Only the words at P[0], P[4] and P[8] change: (39 + 3) div 4 = 10.
  EXPECT_EQ(BuiltHex(pkt),
            "02 85 97 F1 C2 64 02 68 83 32 FA 66 83 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 "
            "00 01 00 00 00 00 00 00 FF FF FF 00");
}

TEST(PeerBuilders, AwayReplyIsScrambled) {
  TPktBuffer pkt;
  BuildPeerAutoReply(pkt, "Back soon", 0x03E8, 0x1234, Values({65534, 219}));
  EXPECT_EQ(BuiltHex(pkt),
            "02 9F 01 F1 C2 9A E5 C4 EA 7A F0 CA EA 00 00 00 00 00 00 00 00 00 00 E8 03 00 00 00 "
            "00 0A 00 42 61 63 6B 20 73 6F 6F 6E 00");
}

// A packet of 300 bytes: the check position wraps at 245, and only the
// words below (299 + 3) div 4 = 75 change.
TEST(PeerScrambling, LongPacket) {
  Bytes packet(300);
  packet[0] = 0x02;
  for (std::size_t i = 1; i < packet.size(); ++i)
    packet[i] = static_cast<std::uint8_t>(((i - 1) * 7 + 3) & 0xFF);
  const Bytes clear = packet;
  EncryptPeerPacket(packet.data(), packet.size(), 8, Values({500, 3}));
  EXPECT_EQ(Hex(Bytes(packet.begin(), packet.begin() + 80)),
            "02 A2 1C 5D 0B 64 9A F4 FA B2 FE 90 9E D5 E2 BC A2 FE C6 58 46 1E 2A 44 6A 91 0E 60 "
            "0E BC 72 0C 12 6F 56 28 36 77 BA D4 DA 97 9E F0 FE B1 82 9C 82 D0 E6 B8 A6 E3 CA A4 "
            "4A 08 2E 40 6E DC 12 6C 72 44 76 08 16 A1 5A 34 3A 86 BE D0 DE 17 1E 25");
  EXPECT_EQ(Bytes(packet.begin() + 77, packet.end()), Bytes(clear.begin() + 77, clear.end()));

  EXPECT_TRUE(DecryptPeerPacket(packet.data(), packet.size(), 8));
  EXPECT_EQ(Bytes(packet.begin() + 5, packet.end()), Bytes(clear.begin() + 5, clear.end()));
}

// A plain message "hello" (45 bytes) scrambled by the Python peer with
// hand-picked check words; its first 16 bytes differ, the rest is the
// clear packet.
constexpr char kClearHello[] =
    "02 00 00 00 00 EE 07 0E 00 02 01 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 06 "
    "00 68 65 6C 6C 6F 00 00 00 00 00 FF FF FF 00";

struct DecryptCase {
  const char* name;
  const char* head;  // the first 16 bytes as scrambled
  bool verifies;
};

TEST(PeerScrambling, DecryptChecksTheCheckWord) {
  const DecryptCase cases[] = {
      {"position 10, text index 0", "02 B0 EE F1 E4 1F 9F 6F AA FD 99 61 AA 00 00 00", true},
      {"position 43, text index 219", "02 9F 35 F1 C5 0E D8 6E 8B EC DE 60 8B 00 00 00", true},
      {"text index 230 skips the text test", "02 54 08 F1 FA 7B B5 6E C0 A1 B3 60 C0 00 00 00",
       true},
      {"position 9", "02 83 EB F0 E7 2A 92 6E AD D0 94 60 AD 00 00 00", false},
      {"position equal to the size", "02 83 EB 0E C2 2A 92 70 87 D0 94 7E 87 00 00 00", false},
      {"wrong inverted byte", "02 83 EB F0 FA 2A 92 6E C0 D0 94 60 C0 00 00 00", false},
      {"wrong check text byte", "02 82 EB F1 FA 2D 92 6F C0 D3 94 61 C0 00 00 00", false},
  };
  const Bytes clear = UnhexBytes(kClearHello);
  for (const DecryptCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packet = UnhexBytes(c.head);
    packet.insert(packet.end(), clear.begin() + 16, clear.end());
    const Bytes check(packet.begin() + 1, packet.begin() + 5);
    EXPECT_EQ(DecryptPeerPacket(packet.data(), packet.size(), 8), c.verifies);
    // Unscrambled whatever the outcome; the check word stays.
    EXPECT_EQ(Hex(Bytes(packet.begin() + 5, packet.end())),
              Hex(Bytes(clear.begin() + 5, clear.end())));
    EXPECT_EQ(Bytes(packet.begin() + 1, packet.begin() + 5), check);
  }
}

TEST(PeerScrambling, RoundTripKeepsThePacket) {
  for (std::size_t size : {12u, 27u, 40u, 255u, 256u, 1000u, 8190u}) {
    SCOPED_TRACE(size);
    Bytes packet(size);
    for (std::size_t i = 0; i < size; ++i) packet[i] = static_cast<std::uint8_t>(i * 31 + 5);
    const Bytes clear = packet;
    EncryptPeerPacket(packet.data(), size, 8);
    EXPECT_EQ(packet[0], clear[0]);
    EXPECT_TRUE(DecryptPeerPacket(packet.data(), size, 8));
    EXPECT_EQ(Bytes(packet.begin() + 5, packet.end()), Bytes(clear.begin() + 5, clear.end()));
  }
}

TEST(PeerScrambling, ShortPacketsDoNotVerify) {
  Bytes packet = UnhexBytes("02 00 00 00 00 00 00");
  EXPECT_FALSE(DecryptPeerPacket(packet.data(), packet.size(), 8));
  EXPECT_FALSE(DecryptPeerPacket(packet.data(), 0, 8));
}

}  // namespace
}  // namespace icq

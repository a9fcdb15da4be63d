// A session seen from a peer on a raw loopback connection: the handshake
// with its checks, and the framing of what follows.

#include "icq/direct/dc_session.h"

#include "direct/dc_fixture.h"

namespace dctest {
namespace {

// Each text below is an exact expected entry of the fixture's errors list, and every one starts
// with "1 ", as does the overrun text further down; InitChecks compares the lists whole, so any
// change of wording fails the matching row.
const std::string kVersionText =
    "1 Can not estabilish direct connection due to client using an unsupported protocol version.";
const std::string kSecurityText = "1 Can not estabilish direct connection due to security issues.";
const std::string kProxyText =
    "1 Can not estabilish direct connection due to client using an unsupported proxy type.";

// One row of the init table: the raw bytes the peer writes first, the exact list errors must hold
// afterwards, and whether the connection goes on to our init.
struct InitCase {
  const char* name;
  const char* init;  // framed
  // An empty list means the handshake reports nothing; the version-6 row shows a report can come
  // together with acceptance.
  std::vector<std::string> errors;
  // When false, the socket must instead be closed right after the acknowledgement.
  bool accepted;  // our init follows the acknowledgement
};

// Each row opens a fresh connection and first reads the six-byte acknowledgement, so that
// acknowledgement is expected whether the init is then accepted or refused.
TEST_F(DirectTest, InitChecks) {
  const InitCase cases[] = {
      {"accepted", kPeerInit, {}, true},
      {"connection type 1",
       "30 00 FF 08 00 2B 00 E9 03 00 00 00 00 40 1F 00 00 EA 03 00 00 7F 00 00 01 7F 00 00 01 01 "
       "40 1F 00 00 11 22 33 44 50 00 00 00 03 00 00 00 00 00 00 00",
       {},
       true},
      {"version 6 is reported, not refused",
       "30 00 FF 06 00 2B 00 E9 03 00 00 00 00 40 1F 00 00 EA 03 00 00 7F 00 00 01 7F 00 00 01 04 "
       "40 1F 00 00 11 22 33 44 50 00 00 00 03 00 00 00 00 00 00 00",
       {kVersionText},
       true},
      {"wrong cookie",
       "30 00 FF 08 00 2B 00 E9 03 00 00 00 00 40 1F 00 00 EA 03 00 00 7F 00 00 01 7F 00 00 01 04 "
       "40 1F 00 00 44 33 22 11 50 00 00 00 03 00 00 00 00 00 00 00",
       {kSecurityText},
       false},
      {"unknown sender UIN",
       "30 00 FF 08 00 2B 00 E9 03 00 00 00 00 40 1F 00 00 EB 03 00 00 7F 00 00 01 7F 00 00 01 04 "
       "40 1F 00 00 11 22 33 44 50 00 00 00 03 00 00 00 00 00 00 00",
       {kSecurityText},
       false},
      {"wrong target UIN",
       "30 00 FF 08 00 2B 00 ED 03 00 00 00 00 40 1F 00 00 EA 03 00 00 7F 00 00 01 7F 00 00 01 04 "
       "40 1F 00 00 11 22 33 44 50 00 00 00 03 00 00 00 00 00 00 00",
       {kSecurityText},
       false},
      {"ports differ",
       "30 00 FF 08 00 2B 00 E9 03 00 00 00 00 40 1F 00 00 EA 03 00 00 7F 00 00 01 7F 00 00 01 04 "
       "41 1F 00 00 11 22 33 44 50 00 00 00 03 00 00 00 00 00 00 00",
       {kSecurityText},
       false},
      {"connection type 3",
       "30 00 FF 08 00 2B 00 E9 03 00 00 00 00 40 1F 00 00 EA 03 00 00 7F 00 00 01 7F 00 00 01 03 "
       "40 1F 00 00 11 22 33 44 50 00 00 00 03 00 00 00 00 00 00 00",
       {kProxyText},
       false},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // errors and senders are fixture state shared by all rows; clearing them here keeps one row's
    // reports out of the next row's comparison.
    errors.clear();
    senders.clear();
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    WriteAll(fd, Unhex(c.init));
    EXPECT_EQ(Read(fd, 6), Hex(Unhex(kInitAck)));
    if (c.accepted) {
      // The expected init is computed from the live manager, so it follows whatever details dc
      // currently carries.
      EXPECT_EQ(Read(fd, 50), Hex(Unhex(OwnInit(*dc))));
    } else {
      EXPECT_TRUE(Closed(fd));
    }
    EXPECT_EQ(errors, c.errors);
    // Each reported error must come with a non-null sender object.
    for (icq::TObject* s : senders) EXPECT_NE(s, nullptr);
  }
}

TEST_F(DirectTest, HandshakeEstablishesAndCarriesPackets) {
  const int fd = Handshake();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(errors.empty());
  // The peer's init acknowledgement went to the component with Len 3.
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].uin, kPeerUIN);
  EXPECT_EQ(packets[0].len, 3);
  // Only the first Len bytes are compared, as Len marks how much of the stored bytes was read.
  EXPECT_EQ(Hex(Bytes(packets[0].bytes.begin(), packets[0].bytes.begin() + 3)), "04 00 01");

  // Two whole packets and the first half of a third in one write.
  packets.clear();
  // Traced by its prefixes: 05 00 gives a 5-byte body, so the first packet is 7 bytes; 00 00 gives
  // an empty body; 04 00 announces four bytes of which only 02 11 arrive, so that packet must
  // wait.
  WriteAll(fd, Unhex("05 00 02 AA BB CC DD  00 00  04 00 02 11"));
  EXPECT_TRUE(Pump([&] { return packets.size() == 2; }));
  // The extra 100 ms shows the half packet is not handed on early.
  PumpFor(100ms);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].len, 7);
  EXPECT_EQ(Hex(packets[0].bytes), "05 00 02 AA BB CC DD");
  // A length of 0: the two length bytes alone; Len is where the reading stopped.
  EXPECT_EQ(packets[1].len, 3);
  EXPECT_EQ(Hex(Bytes(packets[1].bytes.begin(), packets[1].bytes.begin() + 2)), "00 00");
  // These two bytes complete the third packet, delivered with its prefix as six bytes.
  WriteAll(fd, Unhex("22 33"));
  EXPECT_TRUE(Pump([&] { return packets.size() == 3; }));
  EXPECT_EQ(Hex(packets[2].bytes), "04 00 02 11 22 33");

  // Sending: the length prefix, then the packet.
  icq::TPktBuffer pkt;
  for (int i = 0; i < 40; ++i) pkt.Data[i] = static_cast<std::uint8_t>(i);
  pkt.Position = 40;
  // 40 bytes give the little-endian prefix 28 00 (0x28 = 40), so 42 bytes arrive in all.
  EXPECT_TRUE(dc->SendDirectPacket(kPeerUIN, pkt));
  EXPECT_EQ(Read(fd, 42),
            "28 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 "
            "1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27");
}

TEST_F(DirectTest, LongestPacketsFitTheReceiveArea) {
  const int fd = Handshake();
  ASSERT_GE(fd, 0);
  packets.clear();
  // 8191 and 8192 are accepted here, while the next test shows 8193 is refused.
  for (std::uint32_t len : {8191u, 8192u}) {
    SCOPED_TRACE(len);
    // Little-endian length, then 0x02, then len - 1 filler bytes: the framed packet is len + 2
    // bytes long.
    std::string framed = {static_cast<char>(len & 0xFF), static_cast<char>(len >> 8), '\x02'};
    for (std::uint32_t i = 1; i < len; ++i) framed.push_back(static_cast<char>(i * 13));
    WriteAll(fd, framed);
    ASSERT_TRUE(Pump([&] { return !packets.empty(); }));
    // Len counts the two prefix bytes as well, so 8192 gives 8194.
    EXPECT_EQ(packets[0].len, len + 2);
    // bytes must hold exactly the first 8192 framed bytes in both rounds, one or two short of the
    // framed 8193 or 8194, while Len still reports the full length.
    EXPECT_EQ(Bytes(packets[0].bytes.begin(), packets[0].bytes.end()),
              Bytes(framed.begin(), framed.begin() + 8192));
    packets.clear();
  }
  // The session still frames what follows.
  WriteAll(fd, Unhex("03 00 02 01 02"));
  ASSERT_TRUE(Pump([&] { return !packets.empty(); }));
  EXPECT_EQ(Hex(packets[0].bytes), "03 00 02 01 02");
  EXPECT_TRUE(errors.empty());
}

TEST_F(DirectTest, OverlongLengthEndsTheSession) {
  const int fd = Handshake();
  ASSERT_GE(fd, 0);
  packets.clear();
  WriteAll(fd, Unhex("01 20 02 03 00 02 01 02"));  // 8193, then a packet that must not arrive
  EXPECT_TRUE(Closed(fd));
  EXPECT_EQ(errors, std::vector<std::string>{"1 Buffer Overrun Error"});
  EXPECT_TRUE(packets.empty());
  // After the overrun the session is no longer established, so sending to the peer fails.
  EXPECT_FALSE(Established());
  icq::TPktBuffer pkt;
  pkt.Position = 4;
  EXPECT_FALSE(dc->SendDirectPacket(kPeerUIN, pkt));
}

TEST_F(DirectTest, ShortInitIsAPacketError) {
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  // The frame is complete (length 5, five bytes follow) but far shorter than the 0x30-byte init of
  // the table rows, so it is reported as a packet error.
  WriteAll(fd, Unhex("05 00 FF 08 00 2B 00"));
  EXPECT_TRUE(Pump([&] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{
                        "1 Can not estabilish direct connection due to Packet Error."});
}

TEST_F(DirectTest, SecondConnectionReplacesTheFirst) {
  const int first = Handshake();
  ASSERT_GE(first, 0);
  const int second = Connect();
  WriteAll(second, Unhex(kPeerInit));
  EXPECT_EQ(Read(second, 6), Hex(Unhex(kInitAck)));
  // The earlier socket is closed once the same peer completes a new init.
  EXPECT_TRUE(Closed(first));
  EXPECT_EQ(Read(second, 50), Hex(Unhex(OwnInit(*dc))));
}

}  // namespace
}  // namespace dctest

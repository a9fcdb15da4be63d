// The login sequence and the dispatcher, driven by server frames written as
// bytes and fed through the FLAP reassembly.

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "icq/direct/dc_manager.h"
#include "icq/sock/net_util.h"
#include "icq/works/status.h"
#include "platform/codepage.h"

namespace client_test {
namespace {

using icq::EM_BAD_PASSWORD;
using icq::EM_LOGIN_TOO_OFTEN;
using icq::EM_MALFORMED_LOGIN_PKT;
using icq::ERR_LOGIN;
using icq::ERR_PROTOCOL;

// The value of TLV 3 in the password login: 51 bytes, which matches its length field 0x33.
const char* const kClientIdHex =
    "49 43 51 20 49 6E 63 2E 20 2D 20 50 72 6F 64 75 63 74 20 6F 66 20 49 43 51 20 28 54 4D 29 "
    "2E 32 30 30 33 62 2E 35 2E 35 36 2E 31 2E 33 39 31 36 2E 38 35";

// The data length is 0x7C = 124. That is the 4-byte version, plus TLV 1 (8), TLV 2 (7), TLV 3
// (55), five two-byte TLVs (30), TLV 0x14 (8) and TLVs 0x0F and 0x0E (6 each). The sequence number
// is read before the hello, because the reply carries the current counter.
TEST_F(ClientTest, FirstHelloGetsPasswordLoginWithRoastedPassword) {
  client->Login();
  ASSERT_EQ(net->connects, 1);
  EXPECT_EQ(net->targets[0], "login.icq.com:5190");
  const std::uint16_t seq = client->FlapSeq();
  net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
  ASSERT_EQ(net->sent.size(), 1u);
  EXPECT_EQ(
      Hex(net->sent[0]),
      Hex(UnhexBytes("2A 01 " + SeqHex(seq) + " 00 7C  00 00 00 01  00 01 00 04 31 32 33 34 " +
                     "00 02 00 03 92 44 E2  00 03 00 33 " + kClientIdHex +
                     " 00 16 00 02 01 0A  00 17 00 02 00 05  00 18 00 02 00 25 "
                     " 00 19 00 02 00 01  00 1A 00 02 0E 90  00 14 00 04 00 00 00 55 "
                     " 00 0F 00 02 65 6E  00 0E 00 02 75 73")));
}

TEST_F(ClientTest, WholeLoginSequence) {
  // A nonzero ConnectionTimeout starts the timer at Login. The timer must survive the redirect and
  // stop only once the login has completed.
  client->ConnectionTimeout = 30;
  client->Login();
  EXPECT_TRUE(client->Timer().Running());
  net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
  EXPECT_EQ(SentKinds(), (std::vector<std::string>{"1"}));

  // Login server: TLV 1, TLV 5 "127.0.0.1:5191", TLV 6 cookie.
  std::uint16_t seq = client->FlapSeq();
  net->Feed(
      Flap(4, UnhexBytes("00 01 00 04 31 32 33 34  00 05 00 0E 31 32 37 2E 30 2E 30 2E 31 3A 35 "
                         "31 39 31  00 06 00 03 C1 C2 C3")));
  ASSERT_EQ(net->sent.size(), 2u);
  // The goodbye to the login server is an empty channel-4 frame. It is sent before the disconnect
  // and the connection to TLV 5's host and port.
  EXPECT_EQ(Hex(net->sent[1]), Hex(UnhexBytes("2A 04 " + SeqHex(seq) + " 00 00")));
  EXPECT_EQ(net->disconnects, 1);
  ASSERT_EQ(net->connects, 2);
  EXPECT_EQ(net->targets[1], "127.0.0.1:5191");
  EXPECT_TRUE(client->Timer().Running());  // the limit covers the whole login
  EXPECT_EQ(client->LoginCookie(), "\xC1\xC2\xC3");
  EXPECT_TRUE(events.empty());

  // Session server hello: cookie login.
  seq = client->FlapSeq();
  net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
  EXPECT_EQ(Hex(net->sent.back()),
            Hex(UnhexBytes("2A 01 " + SeqHex(seq) + " 00 0B 00 00 00 01 00 06 00 03 C1 C2 C3")));

  std::size_t mark = net->sent.size();
  net->Feed(Snac(0x0001, 0x0003, "00 01 00 02 00 03 00 04 00 09 00 13 00 15"));
  EXPECT_EQ(SentKinds(mark), (std::vector<std::string>{"0001/0017"}));

  // Today's servers answer with their versions and no message of the day.
  mark = net->sent.size();
  net->Feed(Snac(0x0001, 0x0018, "00 01 00 04 00 13 00 04"));
  net->Feed(Snac(0x0001, 0x0013, "00 05 00 02 00 02 00 1E"));  // a late one asks nothing more
  EXPECT_EQ(SentKinds(mark), (std::vector<std::string>{"0001/0006"}));

  mark = net->sent.size();
  // 1/7 sets off seven requests at once, but the client is still not logged in. Only 9/3 below
  // completes the login.
  net->Feed(Snac(0x0001, 0x0007, "00 01"));
  EXPECT_EQ(SentKinds(mark),
            (std::vector<std::string>{"0001/0008", "0004/0002", "0001/000E", "0002/0002",
                                      "0003/0002", "0004/0004", "0009/0002"}));
  EXPECT_FALSE(client->LoggedIn());
  EXPECT_TRUE(events.empty());

  mark = net->sent.size();
  net->Feed(Snac(0x0009, 0x0003, "00 01 00 02 00 A0"));
  EXPECT_EQ(SentKinds(mark), (std::vector<std::string>{"0002/0004", "0009/0007", "0001/0011",
                                                       "0001/001E", "0001/0002"}));
  EXPECT_TRUE(client->LoggedIn());
  EXPECT_EQ(events, (std::vector<std::string>{"login"}));
  EXPECT_FALSE(client->Timer().Running());

  // Every frame carried the next number of the one counter.
  for (std::size_t i = 1; i < net->sent.size(); ++i) {
    const auto prev = static_cast<std::uint16_t>((net->sent[i - 1][2] << 8) | net->sent[i - 1][3]);
    const auto cur = static_cast<std::uint16_t>((net->sent[i][2] << 8) | net->sent[i][3]);
    EXPECT_EQ(cur, static_cast<std::uint16_t>(prev + 1)) << i;
  }
}

TEST_F(ClientTest, OldServerMessageOfTheDayAsksForRatesOnce) {
  client->Login();
  // The connection is marked open by hand, because no hello or redirect is fed here.
  net->open = true;
  // A 1/0x13 before 1/0x18 asks for rates. After that, neither 1/0x18 nor a second 1/0x13 asks
  // again, so there is one 1/6 per connection.
  net->Feed(Snac(0x0001, 0x0013));
  net->Feed(Snac(0x0001, 0x0018));
  net->Feed(Snac(0x0001, 0x0013));
  EXPECT_EQ(SentKinds(), (std::vector<std::string>{"0001/0006"}));
  // A new connection asks again.
  client->Login();
  net->Feed(Snac(0x0001, 0x0018));
  EXPECT_EQ(SentKinds(), (std::vector<std::string>{"0001/0006", "0001/0006"}));
}

TEST_F(ClientTest, FinishingLoginAnnouncesListsStatusAndNoDirectAddress) {
  client->DisableDirectConnections = true;
  // Only "111", " 222 " (trimmed) and "4294967295", the largest 32-bit value, are valid UINs.
  // Text, a value above 32 bits and the empty line are dropped.
  client->SetContactList({"111", "not a uin", "4294967296", " 222 ", "", "4294967295"});
  client->SetInvisibleList({"333"});
  client->SetVisibleList({"444"});
  LogIn(icq::STATUS_ONLINE);
  ASSERT_EQ(events, (std::vector<std::string>{"login"}));
  // The last six frames are 2/4, 3/4, 9/7, 1/0x11, 1/0x1E and 1/2. With an online status, 9/7
  // carries the invisible list.
  std::vector<Bytes> tail(net->sent.end() - 6, net->sent.end());
  auto seq = [&](int i) {
    return SeqHex(static_cast<std::uint16_t>((tail[i][2] << 8) | tail[i][3]));
  };
  // Contact lines that are not UINs are left out.
  EXPECT_EQ(Hex(tail[1]),
            Hex(UnhexBytes("2A 02 " + seq(1) +
                           " 00 1D  00 03 00 04 00 00 00 00 00 00 "
                           "03 31 31 31  03 32 32 32  0A 34 32 39 34 39 36 37 32 39 35")));
  EXPECT_EQ(Hex(tail[2]), Hex(UnhexBytes("2A 02 " + seq(2) +
                                         " 00 0E  00 09 00 07 00 00 00 00 00 00 "
                                         "03 33 33 33")));
  EXPECT_EQ(Hex(tail[3]), Hex(UnhexBytes("2A 02 " + seq(3) +
                                         " 00 0E  00 01 00 11 00 00 00 00 00 00 "
                                         "00 00 00 00")));
  // With direct connections disabled, the 0x25-byte TLV 0x0C has zero address and zero port,
  // followed by connection type 04.
  EXPECT_EQ(
      Hex(tail[4]),
      Hex(UnhexBytes("2A 02 " + seq(4) +
                     " 00 41  00 01 00 1E 00 00 00 00 00 00 "
                     "00 06 00 04 00 00 00 00  00 08 00 02 00 00  00 0C 00 25 "
                     "00 00 00 00  00 00 00 00  04  00 08  00 00 00 00  00 00 00 50  00 00 00 03 "
                     "00 00 00 00 00 00 00 00 00 00 00 00  00 00")));
  EXPECT_EQ(Kind(tail[5]), "0001/0002");
  EXPECT_LE(client->DCCookie(), 0x7FFFFFFEu);
}

// Four bytes big-endian as hex; for example, 5190 gives "00 00 14 46".
std::string BE32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", v >> 24, (v >> 16) & 0xFF,
                (v >> 8) & 0xFF, v & 0xFF);
  return text;
}

// With the direct connection manager the status carries the local address,
// the listening port and the cookie; behind a SOCKS proxy the port is 0.
TEST_F(ClientTest, FinishingLoginAnnouncesTheDirectAddress) {
  // The same client logs in twice, once with each proxy setting. Clearing sent keeps the tail at
  // the frames of the current login.
  for (icq::TProxyType proxy : {icq::P_NONE, icq::P_SOCKS5}) {
    SCOPED_TRACE(proxy);
    net->sent.clear();
    client->ProxyType = proxy;
    LogIn(icq::STATUS_ONLINE);
    ASSERT_NE(client->DirectControl(), nullptr);
    std::vector<Bytes> tail(net->sent.end() - 2, net->sent.end());
    const std::uint32_t ip = icq::GetLocalIP();
    // The address bytes are taken as they lie in memory in the value GetLocalIP returns. The port
    // follows as four bytes big-endian.
    const auto* ip_bytes = reinterpret_cast<const std::uint8_t*>(&ip);
    // The manager still listens behind SOCKS5, because ListenPort stays nonzero; only the
    // announced port becomes 0 and the connection type 02.
    const std::uint32_t port = proxy == icq::P_NONE ? client->DirectControl()->ListenPort : 0;
    EXPECT_NE(client->DirectControl()->ListenPort, 0);
    EXPECT_EQ(Hex(Bytes(tail[0].begin() + 6, tail[0].end())),
              Hex(UnhexBytes("00 01 00 1E 00 00 00 00 00 00 "
                             "00 06 00 04 00 00 00 00  00 08 00 02 00 00  00 0C 00 25 " +
                             Hex(Bytes(ip_bytes, ip_bytes + 4)) + " " + BE32(port) +
                             (proxy == icq::P_NONE ? " 04 " : " 02 ") + " 00 08 " +
                             BE32(client->DCCookie()) +
                             " 00 00 00 50  00 00 00 03 "
                             "00 00 00 00 00 00 00 00 00 00 00 00  00 00")));
  }
  // LogOff tears down the direct connection manager.
  client->LogOff();
  EXPECT_EQ(client->DirectControl(), nullptr);
}

// list_frame skips the marker, channel and sequence number, so it starts at the length field.
struct StatusCase {
  const char* name;
  std::uint32_t status;
  bool extra;
  icq::TProxyType proxy;
  std::string list_frame;   // expected list frame after the sequence number
  std::string idle_body;    // the four bytes of 1/0x11
  std::string status_tlvs;  // TLV 6 value and the connection-type byte
};

TEST_F(ClientTest, StatusDecidesListIdleAndConnectionType) {
  const StatusCase cases[] = {
      {"online", icq::STATUS_ONLINE, false, icq::P_NONE,
       "00 0E 00 09 00 07 00 00 00 00 00 00 03 33 33 33", "00 00 00 00", "00 00 00 00 04"},
      {"invisible", icq::STATUS_INVISIBLE, false, icq::P_NONE,
       "00 0E 00 09 00 05 00 00 00 00 00 00 03 34 34 34", "00 00 00 00", "00 00 01 00 04"},
      {"away", icq::STATUS_AWAY, false, icq::P_SOCKS5,
       "00 0E 00 09 00 07 00 00 00 00 00 00 03 33 33 33", "00 00 00 3C", "00 00 00 01 02"},
      {"na bits", 0x04, true, icq::P_SOCKS4, "00 0E 00 09 00 07 00 00 00 00 00 00 03 33 33 33",
       "00 00 00 3C", "00 08 00 04 02"},
      {"dnd", icq::STATUS_DND, false, icq::P_HTTPS,
       "00 0E 00 09 00 07 00 00 00 00 00 00 03 33 33 33", "00 00 00 00", "00 00 00 13 01"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    net->sent.clear();
    events.clear();
    client->SetInvisibleList({"333"});
    client->SetVisibleList({"444"});
    client->ProxyType = c.proxy;
    client->Login(c.status, c.extra);
    net->open = true;
    net->Feed(Snac(0x0009, 0x0003));
    // The contact list is empty, so 9/3 sends only 2/4, the privacy list, 1/0x11, 1/0x1E and 1/2.
    ASSERT_EQ(SentKinds().size(), 5u);  // empty contact list: no 3/4
    const Bytes& list = net->sent[1];
    // The invisible status sends 9/5 with the visible list ("444"). The other statuses send 9/7
    // with the invisible list ("333").
    EXPECT_EQ(Hex(Bytes(list.begin() + 4, list.end())), Hex(UnhexBytes(c.list_frame)));
    const Bytes& idle = net->sent[2];
    // The idle value is 0x3C = 60 for away and for status 0x04 with extra set, and 0 otherwise.
    EXPECT_EQ(Hex(Bytes(idle.end() - 4, idle.end())), Hex(UnhexBytes(c.idle_body)));
    const Bytes& st = net->sent[3];
    // Offset 20 is 6 FLAP + 10 SNAC + 4 TLV header, so this reads the TLV 6 value.
    Bytes tlv6(st.begin() + 20, st.begin() + 24);
    // 16 + 8 + 6 + 4 + 8 = 42. That skips FLAP and SNAC, TLV 6, TLV 8, the TLV 0x0C header, and
    // the address and port, landing on the connection-type byte: 04 without a proxy, 02 for SOCKS,
    // 01 for HTTPS.
    tlv6.push_back(st[16 + 8 + 6 + 4 + 8]);
    EXPECT_EQ(Hex(tlv6), Hex(UnhexBytes(c.status_tlvs)));
    EXPECT_EQ(events, (std::vector<std::string>{"login"}));
  }
}

struct ReplyCase {
  const char* name;
  std::string data;
  std::vector<std::string> events;
  int disconnects;
  std::string target;  // the new connection, or "" for none
};

// A leading TLV 0x8E is skipped, and TLV 1 must come next. TLV 8 codes 0x05 and 0x18 give login
// errors without a disconnect. Every malformed reply disconnects once and connects nowhere. A host
// may hold only letters, digits, dots and hyphens. A port must be 1 to 65535, written in at most
// five digits, so 005190 fails. A TLV length beyond the data, such as 0xFFFF, is malformed.
TEST_F(ClientTest, LoginServerReplies) {
  const std::string k_malformed = ErrorEvent(ERR_PROTOCOL, EM_MALFORMED_LOGIN_PKT);
  const ReplyCase cases[] = {
      {"redirect",
       "00 01 00 01 31  00 05 00 06 68 6F 73 74 3A 39  00 06 00 01 AA",
       {},
       1,
       "host:9"},
      {"leading 8E skipped",
       "00 8E 00 02 FF FF  00 01 00 01 31  00 05 00 06 68 6F 73 74 3A 39 "
       " 00 06 00 01 AA",
       {},
       1,
       "host:9"},
      {"dotted address, largest port",
       "00 01 00 00  00 05 00 0E 31 30 2E 30 2E 30 2E 31 3A 36 35 35 33 35  00 06 00 00",
       {},
       1,
       "10.0.0.1:65535"},
      {"host name with hyphen",
       "00 01 00 00  00 05 00 0A 61 2D 62 2E 63 3A 35 31 39 30  00 06 00 00",
       {},
       1,
       "a-b.c:5190"},
      {"bad password",
       "00 01 00 01 31  00 04 00 03 75 72 6C  00 08 00 02 00 05",
       {ErrorEvent(ERR_LOGIN, EM_BAD_PASSWORD), "failed"},
       0,
       ""},
      {"too often",
       "00 01 00 01 31  00 08 00 02 00 18",
       {ErrorEvent(ERR_LOGIN, EM_LOGIN_TOO_OFTEN), "failed"},
       0,
       ""},
      {"no TLV 1", "00 05 00 06 68 6F 73 74 3A 39  00 06 00 01 AA", {k_malformed, "failed"}, 1, ""},
      {"8E then no TLV 1", "00 8E 00 00  00 05 00 01 68", {k_malformed, "failed"}, 1, ""},
      {"unknown TLV after 1", "00 01 00 01 31  00 07 00 00", {k_malformed, "failed"}, 1, ""},
      {"no cookie",
       "00 01 00 01 31  00 05 00 06 68 6F 73 74 3A 39",
       {k_malformed, "failed"},
       1,
       ""},
      {"host without colon",
       "00 01 00 01 31  00 05 00 04 68 6F 73 74  00 06 00 01 AA",
       {k_malformed, "failed"},
       1,
       ""},
      {"port 0",
       "00 01 00 01 31  00 05 00 06 68 6F 73 74 3A 30  00 06 00 01 AA",
       {k_malformed, "failed"},
       1,
       ""},
      {"port not a number",
       "00 01 00 01 31  00 05 00 07 68 6F 73 74 3A 39 78  00 06 00 01 AA",
       {k_malformed, "failed"},
       1,
       ""},
      {"port above 65535",
       "00 01 00 00  00 05 00 07 68 3A 37 30 30 30 30  00 06 00 00",
       {k_malformed, "failed"},
       1,
       ""},
      {"port with six digits",
       "00 01 00 00  00 05 00 08 68 3A 30 30 35 31 39 30  00 06 00 00",
       {k_malformed, "failed"},
       1,
       ""},
      {"empty host",
       "00 01 00 00  00 05 00 05 3A 35 31 39 30  00 06 00 00",
       {k_malformed, "failed"},
       1,
       ""},
      // "x HTTP/1.0\r\n\r\nGET /s HTTP/1.0\r\nX-A:5190": a second request in a
      // proxy's CONNECT line.
      {"request smuggled in the host",
       "00 01 00 00  00 05 00 27 78 20 48 54 54 50 2F 31 2E 30 0D 0A 0D 0A 47 45 54 20 2F 73 20 "
       "48 54 54 50 2F 31 2E 30 0D 0A 58 2D 41 3A 35 31 39 30  00 06 00 00",
       {k_malformed, "failed"},
       1,
       ""},
      {"blank in host",
       "00 01 00 00  00 05 00 08 61 20 62 3A 35 31 39 30  00 06 00 00",
       {k_malformed, "failed"},
       1,
       ""},
      {"underscore in host",
       "00 01 00 00  00 05 00 08 61 5F 62 3A 35 31 39 30  00 06 00 00",
       {k_malformed, "failed"},
       1,
       ""},
      {"empty", "", {k_malformed, "failed"}, 1, ""},
      {"huge TLV 1 length", "00 01 FF FF 31", {k_malformed, "failed"}, 1, ""},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    client->Login();
    // The counters are reset after Login, because Login itself connects.
    net->disconnects = 0;
    net->connects = 0;
    net->targets.clear();
    net->sent.clear();
    net->Feed(Flap(4, UnhexBytes(c.data)));
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(net->disconnects, c.disconnects);
    if (c.target.empty()) {
      EXPECT_EQ(net->connects, 0);
      EXPECT_TRUE(c.events.empty() ||
                  client->LastError() == c.events[0].substr(c.events[0].find(' ', 6) + 1));
    } else {
      ASSERT_EQ(net->connects, 1);
      EXPECT_EQ(net->targets[0], c.target);
      // An accepted redirect sends only the channel-4 goodbye.
      EXPECT_EQ(SentKinds(), (std::vector<std::string>{"4"}));
    }
    EXPECT_FALSE(client->LoggedIn());
  }
}

// Frames that share a chunk with the one that ended its connection belong
// to the old connection: they are not dispatched.
TEST_F(ClientTest, RestOfChunkAfterConnectionEndsIsDropped) {
  const Bytes redirect =
      Flap(4, UnhexBytes("00 01 00 01 31  00 05 00 06 68 6F 73 74 3A 39  00 06 00 01 AA"));
  const Bytes offline_notice = Snac(0x0003, 0x000C, "05 31 32 33 34 35");
  struct Case {
    const char* name;
    bool logged_in;
    Bytes chunk;
    std::vector<std::string> kinds;  // what the chunk made the client send
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"privacy rights after the redirect",
       false,
       testsupport::Cat({redirect, Snac(0x0009, 0x0003), offline_notice}),
       {"4"},
       {}},
      {"notice after the server's close",
       true,
       testsupport::Cat({Flap(4, {}), offline_notice}),
       {},
       {"failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.logged_in)
      LogIn();
    else
      client->Login();
    events.clear();
    const std::size_t mark = net->sent.size();
    net->Feed(c.chunk);
    EXPECT_EQ(SentKinds(mark), c.kinds);
    EXPECT_EQ(events, c.events);
    EXPECT_FALSE(client->LoggedIn());
    // The next connection starts afresh and is dispatched as usual.
    net->Feed(offline_notice);
    EXPECT_EQ(events.back(), "offline 12345");
  }
}

TEST_F(ClientTest, MoreThanThreeRedirectsInOneLoginAreMalformed) {
  const Bytes redirect =
      Flap(4, UnhexBytes("00 01 00 01 31  00 05 00 06 68 6F 73 74 3A 39  00 06 00 01 AA"));
  // The second round shows that the redirect count starts again at each Login.
  for (int login = 0; login < 2; ++login) {
    SCOPED_TRACE(login);
    client->Login();
    events.clear();
    net->connects = 0;
    net->disconnects = 0;
    for (int i = 0; i < 3; ++i) {
      net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
      net->Feed(redirect);
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(net->connects, 3);
    net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
    net->sent.clear();
    net->Feed(redirect);
    EXPECT_EQ(events, (std::vector<std::string>{ErrorEvent(ERR_PROTOCOL, EM_MALFORMED_LOGIN_PKT),
                                                "failed"}));
    EXPECT_EQ(net->connects, 3);
    // Four disconnects means three redirects plus the refused fourth one, which connects nowhere.
    EXPECT_EQ(net->disconnects, 4);
    EXPECT_TRUE(net->sent.empty());  // no goodbye: the reply is refused as a whole
  }
}

// With a handler for offline messages the server is asked for them once the
// login is done: meta request 3C for the own UIN (1234 = D2 04 00 00), the
// session's first meta request. Without one the login bytes are unchanged.
TEST_F(ClientTest, OfflineMessagesAskedForOnlyWithAHandler) {
  for (bool handler : {false, true}) {
    SCOPED_TRACE(handler);
    client->OnOfflineMsgRecv = nullptr;
    if (handler)
      client->OnOfflineMsgRecv = [](icq::TObject*, double, const std::string&, const std::string&) {
      };
    std::size_t at_login = 0;
    // OnLogin records how many frames were sent when the event fired. This separates frames sent
    // before the login event from the one sent after it.
    client->OnLogin = [&](icq::TObject*) { at_login = net->sent.size(); };
    net->sent.clear();
    LogIn();
    ASSERT_GE(net->sent.size(), 2u);
    ASSERT_EQ(at_login, net->sent.size() - (handler ? 1 : 0));
    EXPECT_EQ(Kind(net->sent[at_login - 1]), "0001/0002");
    if (!handler) continue;
    const Bytes& last = net->sent.back();
    const auto seq = static_cast<std::uint16_t>((last[2] << 8) | last[3]);
    // The meta request is the last frame sent, and the counter has moved one past it.
    EXPECT_EQ(seq, static_cast<std::uint16_t>(client->FlapSeq() - 1));
    // The length is 0x18 = 24: the 10-byte SNAC header plus TLV 1 with 10 value bytes. Those value
    // bytes are a little-endian length 8, the own UIN, request 3C and 02 00.
    EXPECT_EQ(Hex(last), Hex(UnhexBytes("2A 02 " + SeqHex(seq) +
                                        " 00 18  00 15 00 02 00 00 00 01 00 02 "
                                        "00 01 00 0A  08 00 D2 04 00 00 3C 00 02 00")));
  }
}

TEST_F(ClientTest, CookieIsKeptEvenWhenReplyProvesMalformed) {
  client->Login();
  net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
  // TLV 5 holds "h" with no port, so the reply is malformed, yet TLV 6 is still stored.
  net->Feed(Flap(4, UnhexBytes("00 01 00 01 31  00 05 00 01 68  00 06 00 02 AB CD")));
  EXPECT_EQ(client->LoginCookie(), "\xAB\xCD");
  // The next hello then gets the cookie login.
  net->open = true;
  net->sent.clear();
  net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
  ASSERT_EQ(net->sent.size(), 1u);
  EXPECT_EQ(Hex(Bytes(net->sent[0].begin() + 4, net->sent[0].end())),
            "00 0A 00 00 00 01 00 06 00 02 AB CD");
}

TEST_F(ClientTest, HelloOfWrongLengthSendsNothingAndTurnsNextIntoCookieLogin) {
  for (const char* hello : {"", "00 00 00 01 00 00"}) {
    SCOPED_TRACE(hello);
    client->Login();
    net->sent.clear();
    // A hello whose data is not exactly 4 bytes still uses up the first hello, so the following
    // good hello gets the cookie login.
    net->Feed(Flap(1, UnhexBytes(hello)));
    EXPECT_TRUE(net->sent.empty());
    net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
    ASSERT_EQ(net->sent.size(), 1u);
    EXPECT_EQ(Hex(Bytes(net->sent[0].begin() + 4, net->sent[0].end())),
              "00 08 00 00 00 01 00 06 00 00");
  }
}

TEST_F(ClientTest, ChannelFourAfterLoginFailsConnectionOnce) {
  LogIn();
  ASSERT_TRUE(client->LoggedIn());
  events.clear();
  const int before = net->disconnects;
  // Once logged in, any channel-4 frame ends the connection, whatever it contains.
  net->Feed(Flap(4, UnhexBytes("00 01 00 01 31")));
  EXPECT_EQ(events, (std::vector<std::string>{"failed"}));
  EXPECT_EQ(net->disconnects, before + 1);
  EXPECT_FALSE(client->LoggedIn());
}

TEST_F(ClientTest, UserOfflineAndRegistrationRefused) {
  // Dispatch works before any login. A 3/0x0C body cut off after the header gives an empty UIN.
  net->Feed(Snac(0x0003, 0x000C, "05 31 32 33 34 35 00 00 00 00"));
  net->Feed(Snac(0x0017, 0x0001));
  net->Feed(Snac(0x0003, 0x000C));  // truncated: the empty UIN text
  EXPECT_EQ(events, (std::vector<std::string>{"offline 12345", "refused", "offline "}));
}

TEST_F(ClientTest, UnknownChannelsAndSnacsAreIgnored) {
  LogIn();
  events.clear();
  const std::size_t before = net->sent.size();
  net->Feed(Flap(3, UnhexBytes("00 01 00 03")));
  net->Feed(Flap(5, UnhexBytes("")));
  net->Feed(Snac(0x0001, 0x000F, "01 02 03"));
  // 4/7 reaches no handler here, and no reply or event follows.
  net->Feed(Snac(0x0004, 0x0007, "00 00"));  // no handler yet for messages
  net->Feed(Flap(2, UnhexBytes("00 01")));   // shorter than a SNAC header
  EXPECT_EQ(net->sent.size(), before);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(client->LoggedIn());
}

TEST_F(ClientTest, RegistrationModeAnswersHelloWithRegistration) {
  client->Login();
  client->SetRegistering(true, "pw");
  net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
  // In registration mode, the hello is answered with the bare 10-byte hello (6 header + 4 version)
  // followed by 0x17/4, instead of the password login.
  EXPECT_EQ(SentKinds(), (std::vector<std::string>{"1", "0017/0004"}));
  EXPECT_EQ(net->sent[0].size(), 10u);  // the bare hello
  // Registering: a close frame is a server close, not a login reply.
  net->Feed(Flap(4, UnhexBytes("")));
  EXPECT_EQ(events, (std::vector<std::string>{"failed"}));
}

TEST_F(ClientTest, LongContactListGoesOutInFramesOfWholeUINs) {
  // 1000 nine-digit UINs: 817 fill the first 3/4 frame (8192 bytes), the
  // other 183 follow in a second one, before the privacy list.
  icq::TStringList contacts;
  for (int i = 0; i < 1000; ++i) contacts.push_back(std::to_string(100000000 + i));
  client->SetContactList(contacts);
  LogIn(icq::STATUS_ONLINE);
  std::vector<std::string> kinds = SentKinds();
  ASSERT_GE(kinds.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(kinds.end() - 7, kinds.end()),
            (std::vector<std::string>{"0002/0004", "0003/0004", "0003/0004", "0009/0007",
                                      "0001/0011", "0001/001E", "0001/0002"}));
  const Bytes& first = net->sent[net->sent.size() - 6];
  const Bytes& second = net->sent[net->sent.size() - 5];
  // The length field 0x1FF4 = 8180 is 10 + 817 × 10, and 8186 adds the 6-byte FLAP header. One
  // more 10-byte UIN would make the frame 8196 bytes.
  ASSERT_EQ(first.size(), 8186u);
  // The second frame has 0x0730 = 1840 = 10 + 183 × 10, plus the 6-byte header.
  ASSERT_EQ(second.size(), 1846u);
  EXPECT_EQ(Hex(Bytes(first.begin() + 4, first.begin() + 6)), "1F F4");
  EXPECT_EQ(Hex(Bytes(first.end() - 10, first.end())), "09 31 30 30 30 30 30 38 31 36");
  EXPECT_EQ(Hex(Bytes(second.begin() + 4, second.begin() + 26)),
            "07 30 00 03 00 04 00 00 00 00 00 00 09 31 30 30 30 30 30 38 31 37");
  EXPECT_EQ(Hex(Bytes(second.end() - 10, second.end())), "09 31 30 30 30 30 30 39 39 39");
}

TEST_F(ClientTest, SendMsgOnlyAfterLogin) {
  client->Login();
  net->open = true;
  client->SendMsg(42, "hi");
  // Before login, SendMsg sends nothing and raises no event.
  EXPECT_TRUE(net->sent.empty());
  EXPECT_TRUE(events.empty());

  LogIn();
  net->sent.clear();
  const std::uint16_t seq = client->FlapSeq();
  client->SendMsg(42, "hi");
  client->SendMsg(42, "");
  ASSERT_EQ(net->sent.size(), 2u);
  Bytes m = net->sent[0];
  EXPECT_EQ(m[16], 0);  // cookie high half 0, low half below 0xFFFFAA
  EXPECT_EQ(m[20], 0);
  // Bytes 20-23 are the varying low half of the cookie. They are zeroed so that the rest can be
  // compared exactly.
  std::fill(m.begin() + 20, m.begin() + 24, 0);
  EXPECT_EQ(Hex(m), Hex(UnhexBytes("2A 02 " + SeqHex(seq) +
                                   " 00 2E  00 04 00 06 00 00 00 00 00 00 "
                                   "00 00 00 00 00 00 00 00  00 01  02 34 32 "
                                   "00 02 00 0F  05 01 00 01 01  01 01 00 06 00 00 00 00 68 69 "
                                   "00 06 00 00")));
  // Offset 29 is 6 FLAP + 10 SNAC + 8 cookie + 2 channel + 3 UIN. An empty text leaves only the 4
  // character-set bytes in the inner 0x0101 TLV.
  EXPECT_EQ(Hex(Bytes(net->sent[1].begin() + 29, net->sent[1].end())),
            "00 02 00 0D 05 01 00 01 01 01 01 00 04 00 00 00 00 00 06 00 00");
}

TEST_F(ClientTest, UnicodeRepliesSendTextAboveAsciiAsUcs2) {
  // The TLV 2 of the message (after the 29 bytes of FLAP, SNAC, cookie,
  // channel and the UIN "42"): character set 2 and the text in UTF-16BE,
  // only when the option is on and the text has a byte above 0x7F.
  struct Case {
    const char* name;
    bool unicode;
    std::string text;
    const char* tlv2;
  } cases[] = {
      {"Cyrillic as UCS-2", true, "\xCF\xF0\xE8",
       "00 02 00 13 05 01 00 01 01 01 01 00 0A 00 02 00 00 04 1F 04 40 04 38 00 06 00 00"},
      {"mixed text, yo and euro", true, "911 \xB8\x88",
       "00 02 00 19 05 01 00 01 01 01 01 00 10 00 02 00 00 "
       "00 39 00 31 00 31 00 20 04 51 20 AC 00 06 00 00"},
      {"ASCII stays character set 0", true, "911",
       "00 02 00 10 05 01 00 01 01 01 01 00 07 00 00 00 00 39 31 31 00 06 00 00"},
      {"option off: ANSI bytes under set 0", false, "\xCF\xF0\xE8",
       "00 02 00 10 05 01 00 01 01 01 01 00 07 00 00 00 00 CF F0 E8 00 06 00 00"},
  };
  // The code page decides how the ANSI bytes are converted. Three bytes become 6 bytes of
  // UTF-16BE, and the inner length 0x0A is 4 + 6.
  ASSERT_TRUE(platform::SetAnsiCodePage("WINDOWS-1251"));
  EXPECT_FALSE(client->UnicodeReplies);  // today's bytes unless asked
  LogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net->sent.clear();
    client->UnicodeReplies = c.unicode;
    client->SendMsg(42, c.text);
    ASSERT_EQ(net->sent.size(), 1u);
    EXPECT_EQ(Hex(Bytes(net->sent[0].begin() + 29, net->sent[0].end())), c.tlv2);
  }
}

TEST_F(ClientTest, LogOffIdleFiresFailedOnceThenLogOff) {
  // Without a connection, LogOff still reports "failed" before "logoff". Its sign-off frame is
  // counted as dropped.
  client->LogOff();
  EXPECT_EQ(events, (std::vector<std::string>{"failed", "logoff"}));
  EXPECT_TRUE(net->sent.empty());
  EXPECT_EQ(net->dropped, 1);  // the sign-off had no connection to go on
}

TEST_F(ClientTest, LogOffLoggedInSignsOffAndFiresFailedTwice) {
  LogIn();
  events.clear();
  net->sent.clear();
  const std::uint16_t seq = client->FlapSeq();
  client->LogOff();
  ASSERT_EQ(net->sent.size(), 1u);
  // The sign-off is an empty channel-1 frame that carries the current sequence number.
  EXPECT_EQ(Hex(net->sent[0]), Hex(UnhexBytes("2A 01 " + SeqHex(seq) + " 00 00")));
  EXPECT_EQ(events, (std::vector<std::string>{"failed", "failed", "logoff"}));
  EXPECT_FALSE(client->LoggedIn());
  EXPECT_FALSE(net->open);
}

TEST_F(ClientTest, LoginTwiceRestartsWithoutResettingSequence) {
  client->Login();
  net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
  const std::uint16_t seq = client->FlapSeq();
  // A second Login reconnects but keeps the sequence counter.
  client->Login();
  EXPECT_EQ(net->connects, 2);
  EXPECT_EQ(client->FlapSeq(), seq);
  net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
  // The second login starts with the password login again.
  EXPECT_EQ(net->sent.back()[1], 1);
  // The second hello again gets the full 124-byte password login, which shows that the first-hello
  // state was reset.
  EXPECT_EQ(net->sent.back().size(), 6u + 0x7C);
  EXPECT_EQ(client->FlapSeq(), static_cast<std::uint16_t>(seq + 1));
}

TEST_F(ClientTest, DefaultsAtConstruction) {
  EXPECT_FALSE(client->DisableDirectConnections);
  EXPECT_EQ(client->ProxyType, icq::P_NONE);
  EXPECT_EQ(client->ProxyHost, "");
  EXPECT_EQ(client->ProxyPort, 0);
  EXPECT_EQ(client->ProxyUserID, "");
  EXPECT_FALSE(client->ProxyResolve);
  EXPECT_FALSE(client->ProxyAuth);
  EXPECT_EQ(client->ProxyPass, "");
  EXPECT_EQ(client->ErrorLanguage(), icq::LANG_EN);
  EXPECT_EQ(client->ICQServer, "login.icq.com");
  EXPECT_EQ(client->ICQPort, 5190);
  EXPECT_FALSE(client->ConvertToPlaintext);
  EXPECT_TRUE(client->ContactList().empty());
  EXPECT_TRUE(client->VisibleList().empty());
  EXPECT_TRUE(client->InvisibleList().empty());
  EXPECT_EQ(client->AutoAwayMessage, "");
  EXPECT_EQ(client->ConnectionTimeout, 0);
  EXPECT_EQ(client->LastError(), "");
  EXPECT_FALSE(client->LoggedIn());
  // The starting sequence number is at most 0xAAA9.
  EXPECT_LE(client->FlapSeq(), 0xAAA9);
  EXPECT_FALSE(client->Timer().Running());
  EXPECT_FALSE(client->Timer().Enabled());
}

TEST_F(ClientTest, PortRangeIsSharedAndResetByConstruction) {
  // The port range is shared by all instances. Constructing any client resets it to 3000..50000,
  // and a value set through one instance is seen by every other.
  client->SetPortRangeFirst(4000);
  client->SetPortRangeLast(4100);
  icq::TICQClient second(std::make_unique<RecordingNet>());
  EXPECT_EQ(client->PortRangeFirst(), 3000);
  EXPECT_EQ(client->PortRangeLast(), 50000);
  second.SetPortRangeFirst(3500);
  EXPECT_EQ(client->PortRangeFirst(), 3500);
}

TEST_F(ClientTest, ListsAreCopiedAndLanguageReachesConnection) {
  icq::TStringList mine = {"1"};
  client->SetContactList(mine);
  // Changing the caller's list afterwards does not change the client's copy.
  mine.push_back("2");
  EXPECT_EQ(client->ContactList(), (icq::TStringList{"1"}));
  // Setting the error language on the client also sets it on the connection.
  client->SetErrorLanguage(icq::LANG_DE);
  EXPECT_EQ(net->ErrorLanguage, icq::LANG_DE);
}

TEST_F(ClientTest, PacketTraceSeesEveryFrameInAndOut) {
  std::vector<std::pair<bool, std::string>> trace;
  client->OnPktParse = [&](icq::TObject* s, const void* b, std::uint32_t n, bool in) {
    EXPECT_EQ(s, static_cast<icq::TObject*>(client.get()));
    const auto* p = static_cast<const std::uint8_t*>(b);
    trace.emplace_back(in, Hex(Bytes(p, p + n)));
  };
  client->Login();
  // The hello carries sequence 0x0A0B, so the incoming trace entry is shown to carry the frame
  // exactly as received.
  net->Feed(Flap(1, UnhexBytes("00 00 00 01"), 0x0A0B));
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], std::make_pair(true, std::string("2A 01 0A 0B 00 04 00 00 00 01")));
  EXPECT_FALSE(trace[1].second.empty());
  EXPECT_FALSE(trace[1].first);
  // The outgoing entry is marked false and holds the same bytes the net recorded as sent.
  EXPECT_EQ(trace[1].second, Hex(net->sent[0]));
}

}  // namespace
}  // namespace client_test

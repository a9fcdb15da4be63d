// Proxy sockets against a scripted peer that checks the exact bytes we send
// and answers what real proxies rarely do: replies split over reads, reply
// and first data in one write, refusals, oversized headers.

#include <gtest/gtest.h>

#include "icq/sock/proxy_socket.h"
#include "sock_test_support.h"

namespace {

using namespace socktest;
using namespace icq;
using P = ScriptedPeer;

template <class T>
std::shared_ptr<T> ProxySocket(std::uint16_t proxy_port, Recorder& rec) {
  auto socket = platform::Thread::Create<T>();
  socket->Host = "127.0.0.1";
  socket->Port = proxy_port;
  socket->DestHost = "127.0.0.1";
  // 5190 is 0x1446, so every scripted SOCKS request carries the port as the two bytes 14 46 in
  // network order.
  socket->DestPort = 5190;  // 14 46
  rec.Attach(*socket);
  return socket;
}

// Expected error texts come from the English message table, so tests compare whole texts rather
// than codes.
std::string Text(std::uint32_t id) { return ICQLanguageText(LANG_EN, id); }

// Runs the socket against the script until `last` is recorded.
void RunScript(TEventSocket& socket, ScriptedPeer& peer, Recorder& rec, const std::string& last) {
  socket.Connect();
  // The main thread waits for the last event first, so the socket's events are delivered here
  // while the peer thread works through its script. Finish is then empty only if every Expect
  // matched.
  EXPECT_TRUE(Pump([&] { return rec.Has(last); })) << rec.Joined();
  EXPECT_EQ(peer.Finish(), "");
  // The extra 150 ms lets late or duplicate events, such as a second connect or data delivered
  // twice, arrive before the caller checks the whole event list.
  PumpFor(150ms);
}

TEST(Socks4Socket, ReplySplitOverTwoReadsIsJudgedOnce) {
  // The 8-byte SOCKS4 reply arrives as 3 bytes and then, 100 ms later, 5 more, so the socket must
  // wait for all 8 before judging it. The data follows after another pause and so arrives as its
  // own chunk.
  ScriptedPeer peer({P::Expect("04 01 14 46 7f 00 00 01 62 6f 62 00"), P::Send("00 5a 00"),
                     P::Pause(100), P::Send("00 00 00 00 00"), P::Pause(50), P::SendText("HELLO")});
  Recorder rec;
  auto socket = ProxySocket<TSOCKS4Socket>(peer.port(), rec);
  // With auth on, the user name goes into the request as the SOCKS4 user id, ended by a zero byte.
  socket->UseAuth = true;
  socket->AuthUser = "bob";
  RunScript(*socket, peer, rec, "data:HELLO");
  // No connect and no data before the proxy granted the request.
  EXPECT_EQ(rec.Joined(), "sent | connect | data:HELLO");
  socket->Destroy();
}

TEST(Socks4Socket, RemoteResolveSendsTheNameAndTakesDataInTheReplyChunk) {
  // Remote resolve uses the SOCKS4a form, an address of 0.0.0.x followed by the zero-terminated
  // host name, so the name is never looked up locally. The two Expects split that one request at
  // the point where the name starts.
  ScriptedPeer peer({P::Expect("04 01 14 46 00 00 00 01 00"),
                     P::Expect("69 63 71 2e 65 78 61 6d 70 6c 65 00"),
                     P::Send("00 5a 00 00 00 00 00 00 48 45 4c 4c 4f")});
  Recorder rec;
  auto socket = ProxySocket<TSOCKS4Socket>(peer.port(), rec);
  socket->DestHost = "icq.example";  // never resolved here
  socket->RemoteResolve = true;
  RunScript(*socket, peer, rec, "data:HELLO");
  EXPECT_EQ(rec.Joined(), "sent | connect | data:HELLO");
  socket->Destroy();
}

TEST(Socks4Socket, RefusalIsAConnectError) {
  // A full 8-byte reply whose status refuses the request, plus one trailing byte that must not
  // show up as data.
  ScriptedPeer peer(
      {P::Expect("04 01 14 46 7f 00 00 01 00"), P::Send("00 5b 00 00 00 00 00 00 41")});
  Recorder rec;
  auto socket = ProxySocket<TSOCKS4Socket>(peer.port(), rec);
  RunScript(*socket, peer, rec, "connect-error:" + Text(EM_SOCKS4_CONNECT_FAILED));
  EXPECT_EQ(rec.Joined(), "sent | connect-error:" + Text(EM_SOCKS4_CONNECT_FAILED));
  // A refusal is a protocol outcome, not an OS failure, so no error code is set, and the socket is
  // no longer active.
  EXPECT_EQ(socket->LastErrorCode, 0);
  EXPECT_FALSE(socket->Active());
}

TEST(Socks4Socket, OverlongUserIdIsRefusedBeforeAnythingIsSent) {
  // An empty script still needs the socket to reach the peer: Run reports "no connection" if no
  // client connects within Accept's 5 s limit.
  ScriptedPeer peer({});
  Recorder rec;
  auto socket = ProxySocket<TSOCKS4Socket>(peer.port(), rec);
  socket->UseAuth = true;
  // A 300-byte user id must bring a connect error with an empty send queue, so no partial request
  // is ever written.
  socket->AuthUser = std::string(300, 'u');
  RunScript(*socket, peer, rec, "connect-error:" + Text(EM_SOCKS4_CONNECT_FAILED));
  EXPECT_EQ(socket->SendQueue.TotalSize(), 0u);
  EXPECT_EQ(rec.Joined(), "connect-error:" + Text(EM_SOCKS4_CONNECT_FAILED));
}

TEST(HttpsSocket, HostWithALineBreakIsRefusedBeforeAnythingIsSent) {
  ScriptedPeer peer({});
  Recorder rec;
  auto socket = ProxySocket<THTTPSSocket>(peer.port(), rec);
  // A CR LF in the destination would end the CONNECT line early and start a new header line, so
  // the socket must refuse the name before queuing any bytes.
  socket->DestHost = "icq.example\r\nX-Evil: 1";
  socket->RemoteResolve = true;
  RunScript(*socket, peer, rec, "connect-error:" + Text(EM_CONNECT_FAILED));
  EXPECT_EQ(socket->SendQueue.TotalSize(), 0u);
  EXPECT_EQ(socket->LastErrorCode, 0);
  EXPECT_EQ(rec.Joined(), "connect-error:" + Text(EM_CONNECT_FAILED));
}

TEST(Socks5Socket, AuthenticatedConnectWithReplyAndDataInOneChunk) {
  // The full SOCKS5 exchange runs in order: a greeting offering username/password only, the
  // length-prefixed user and password, a CONNECT by domain name with length 0b = 11 for
  // icq.example, and then a 10-byte reply with HELLO glued on.
  ScriptedPeer peer({P::Expect("05 01 02"), P::Send("05 02"),
                     P::Expect("01 03 62 6f 62 08 70 61 73 73 77 6f 72 64"), P::Send("01 00"),
                     P::Expect("05 01 00 03 0b 69 63 71 2e 65 78 61 6d 70 6c 65 14 46"),
                     P::Send("05 00 00 01 7f 00 00 01 14 46 48 45 4c 4c 4f")});
  Recorder rec;
  auto socket = ProxySocket<TSOCKS5Socket>(peer.port(), rec);
  socket->UseAuth = true;
  socket->AuthUser = "bob";
  socket->AuthPass = "password";
  socket->DestHost = "icq.example";
  socket->RemoteResolve = true;
  RunScript(*socket, peer, rec, "data:HELLO");
  // HELLO must come exactly once and last, after the single connect. This shows the reply bytes
  // were consumed and only the tail was passed on.
  EXPECT_EQ(rec.Count("data:HELLO"), 1u);
  EXPECT_EQ(rec.events.back(), "data:HELLO");
  EXPECT_EQ(rec.Count("connect"), 1u);
  EXPECT_EQ(socket->Stage(), 2);
  socket->Destroy();
}

TEST(Socks5Socket, MethodZeroDespiteAuthGoesStraightToConnect) {
  // The proxy picks method 00, no authentication, although 02 was offered, so no credentials may
  // be sent. The connect reply then arrives as 4 bytes and, 50 ms later, its remaining 6.
  ScriptedPeer peer({P::Expect("05 01 02"), P::Send("05 00"),
                     P::Expect("05 01 00 01 7f 00 00 01 14 46"), P::Send("05 00 00 01"),
                     P::Pause(50), P::Send("00 00 00 00 00 00"), P::SendText("X")});
  Recorder rec;
  auto socket = ProxySocket<TSOCKS5Socket>(peer.port(), rec);
  socket->UseAuth = true;
  socket->AuthUser = "bob";
  RunScript(*socket, peer, rec, "data:X");
  EXPECT_EQ(rec.Count("connect"), 1u);
  socket->Destroy();
}

TEST(Socks5Socket, Refusals) {
  // Each script ends where the proxy stops. For "host too long" and "credentials too long" it ends
  // after the method reply, so the socket must fail without sending the connect request or the
  // credentials; 260 bytes cannot fit the one-byte username length.
  struct Case {
    const char* name;
    std::vector<ScriptedPeer::Step> script;
    bool auth;
    std::string user, host;
    std::uint32_t error;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no acceptable method", {P::Expect("05 01 02"), P::Send("05 ff")}, true, "u", "127.0.0.1",
       EM_SOCKS5_NO_AUTH_METHOD},
      {"bad password", {P::Expect("05 01 02"), P::Send("05 02"), P::Expect("01 01 75 00"),
                        P::Send("01 01")}, true, "u", "127.0.0.1", EM_SOCKS5_AUTH_FAILED},
      {"connect refused", {P::Expect("05 01 00"), P::Send("05 00"),
                           P::Expect("05 01 00 01 7f 00 00 01 14 46"),
                           P::Send("05 05 00 01 00 00 00 00 00 00")}, false, "", "127.0.0.1",
       EM_SOCKS5_CONNECT_FAILED},
      {"host too long", {P::Expect("05 01 00"), P::Send("05 00")}, false, "",
       std::string(250, 'h'), EM_SOCKS5_CONNECT_FAILED},
      {"credentials too long", {P::Expect("05 01 02"), P::Send("05 02")}, true,
       std::string(260, 'u'), "127.0.0.1", EM_SOCKS5_AUTH_FAILED},
  };
  // clang-format on
  for (const Case& c : cases) {
    ScriptedPeer peer(c.script);
    Recorder rec;
    auto socket = ProxySocket<TSOCKS5Socket>(peer.port(), rec);
    socket->UseAuth = c.auth;
    socket->AuthUser = c.user;
    socket->DestHost = c.host;
    // Only the 250-character name is sent for remote resolution. The loopback literal keeps the
    // IPv4 address form that the other scripts expect.
    socket->RemoteResolve = c.host != "127.0.0.1";
    const std::string expected = "connect-error:" + Text(c.error);
    RunScript(*socket, peer, rec, expected);
    EXPECT_EQ(rec.events.back(), expected) << c.name;
    // No case may produce a connect event, and each failure is a protocol one with LastErrorCode
    // 0.
    EXPECT_FALSE(rec.Has("connect")) << c.name;
    EXPECT_EQ(socket->LastErrorCode, 0) << c.name;
  }
}

TEST(HttpsSocket, AcceptedConnectPassesTheFollowingBytesAndGivesNoConnectEvent) {
  // The Proxy-Authorization line carries the UseAuth credentials in HTTP Basic form. The reply is
  // split inside its final CR LF CR LF, so the socket must find the blank line across two reads.
  ScriptedPeer peer({P::ExpectText("CONNECT 127.0.0.1:5190 HTTP/1.0\r\n"
                                   "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
                                   "Proxy-Authorization: Basic Ym9iOnNlY3JldA==\r\n\r\n"),
                     P::SendText("HTTP/1.1 200 Connection established\r\nVia: x\r"), P::Pause(50),
                     P::SendText("\n\r\nHELLO")});
  Recorder rec;
  auto socket = ProxySocket<THTTPSSocket>(peer.port(), rec);
  socket->UseAuth = true;
  socket->AuthUser = "bob";
  socket->AuthPass = "secret";
  RunScript(*socket, peer, rec, "data:HELLO");
  // On success an HTTPS proxy socket gives no connect event. Only the sent request and the bytes
  // after the header appear, and Negotiated is set.
  EXPECT_EQ(rec.Joined(), "sent | data:HELLO");
  EXPECT_TRUE(socket->Negotiated);
  socket->Destroy();
}

TEST(HttpsSocket, Refusals) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;
  };
  // All three replies are refused. A 200 with the reason "OK" still counts as a bad status, and
  // the expected text carries status and reason in lower case. 9000 bytes with no end of header
  // overflow the header buffer.
  const Case cases[] = {
      {"200 ok", "HTTP/1.1 200 OK\r\n\r\n", Text(EM_HTTP_BAD_STATUS) + "200 ok"},
      {"403", "HTTP/1.0 403 Forbidden\r\nX: y\r\n\r\n", Text(EM_HTTP_BAD_STATUS) + "403 forbidden"},
      {"oversized header", "HTTP/1.0 200 " + std::string(9000, 'a'), Text(EM_HTTP_BUFFER_OVERFLOW)},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer({P::ExpectText("CONNECT 127.0.0.1:5190 HTTP/1.0\r\n"
                                     "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n\r\n"),
                       P::SendText(c.reply)});
    Recorder rec;
    auto socket = ProxySocket<THTTPSSocket>(peer.port(), rec);
    // Refusals after the request come as socket errors with the "error:" prefix, so of type
    // ERR_SOCKET, not as connect errors.
    RunScript(*socket, peer, rec, "error:" + c.error);
    EXPECT_EQ(rec.Joined(), "sent | error:" + c.error) << c.name;
  }
}

TEST(GatewaySocket, ConnectsAtOnceAndDeliversOneBody) {
  struct Case {
    const char* name;
    std::vector<std::string> reply;
    std::string last_event;
  };
  // The body is framed by Content-Length. "hello" split over two writes arrives as one chunk and
  // EXTRA is dropped. A zero length gives one empty data event. A 70000-byte length, or a
  // 70000-byte header with no end, is an overflow.
  const std::vector<Case> cases = {
      {"split body, extra dropped",
       {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhel", "loEXTRA"},
       "data:hello"},
      {"empty body", {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, "data:"},
      {"404",
       {"HTTP/1.0 404 Not Found\r\n\r\n"},
       "error:" + Text(EM_HTTP_BAD_STATUS) + "404 Not Found"},
      {"body too long",
       {"HTTP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n"},
       "error:" + Text(EM_HTTP_BUFFER_OVERFLOW)},
      {"header too long",
       {"HTTP/1.0 200 OK\r\n" + std::string(70000, 'h')},
       "error:" + Text(EM_HTTP_BUFFER_OVERFLOW)},
  };
  const std::string request = "GET http://gw.example/hello HTTP/1.0\r\n\r\n";
  for (const Case& c : cases) {
    // Each reply part is one write followed by a 30 ms pause, so a split reply reaches the socket
    // in separate reads.
    std::vector<ScriptedPeer::Step> script{P::ExpectText(request)};
    for (const auto& part : c.reply) {
      script.push_back(P::SendText(part));
      script.push_back(P::Pause(30));
    }
    ScriptedPeer peer(script);
    Recorder rec;
    auto socket = ProxySocket<THTTPSocket>(peer.port(), rec);
    // The owner speaks first: its request goes out on OnConnect.
    socket->OnConnect = [&](TObject*) {
      rec.events.push_back("connect");
      socket->SendStr(request);
    };
    RunScript(*socket, peer, rec, c.last_event);
    EXPECT_EQ(rec.events.front(), "connect") << c.name;
    EXPECT_EQ(rec.events.back(), c.last_event) << c.name << ": " << rec.Joined();
    // A count of 1 shows the body or error is reported only once, even when more bytes arrive
    // later.
    EXPECT_EQ(rec.Count(c.last_event), 1u) << c.name;
    socket->Destroy();
  }
}

}  // namespace

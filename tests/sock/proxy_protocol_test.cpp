// The proxy handshakes without sockets: request bytes as hex, replies fed in
// pieces, refusals and the helpers the HTTP readers use.

#include "icq/sock/proxy_protocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "icq/lang/icq_lang.h"
#include "sock_test_support.h"

namespace {

using namespace icq;
using testsupport::LowerHex;
using testsupport::Unhex;

// The auto parameter makes Feed a template over any reader type. It hands the string's bytes to
// the reader as unsigned char.
TProxyStep Feed(auto& reader, const std::string& bytes) {
  return reader.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TProxyTarget Target(const std::string& host, std::uint16_t port) {
  TProxyTarget t;
  t.DestHost = host;
  t.DestIP = inet_addr("10.1.2.3");
  t.DestPort = port;
  return t;
}

// Concatenates the parts that a builder or a step returns, so the whole request can be compared as
// one string.
std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

TEST(Socks4Request, Layouts) {
  struct Case {
    const char* name;
    bool remote, auth;
    const char* user;
    std::vector<std::string> hex;
  };
  // Each layout is version 04, command 01, port 14 46 (0x1446 = 5190), four address bytes, the
  // user id if UseAuth is set, and a zero byte. With RemoteResolve the address is 00 00 00 01 and
  // the name follows as a second zero-ended part. The "no user" rows still set "bob", but it is
  // not sent because auth is off.
  const Case cases[] = {
      {"ip no user", false, false, "bob", {"04 01 14 46 0a 01 02 03 00"}},
      {"ip with user", false, true, "bob", {"04 01 14 46 0a 01 02 03 62 6f 62 00"}},
      {"remote no user",
       true,
       false,
       "bob",
       {"04 01 14 46 00 00 00 01 00", "69 63 71 2e 65 78 61 6d 70 6c 65 00"}},
      {"remote with user",
       true,
       true,
       "me",
       {"04 01 14 46 00 00 00 01 6d 65 00", "69 63 71 2e 65 78 61 6d 70 6c 65 00"}},
  };
  for (const Case& c : cases) {
    TProxyTarget t = Target("icq.example", 5190);
    t.RemoteResolve = c.remote;
    t.UseAuth = c.auth;
    t.AuthUser = c.user;
    std::vector<std::string> out;
    // The builder fills a list of parts, and the remote rows produce two parts.
    ASSERT_TRUE(BuildSocks4Request(t, out)) << c.name;
    ASSERT_EQ(out.size(), c.hex.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(LowerHex(out[i]), LowerHex(Unhex(c.hex[i]))) << c.name;
  }
}

TEST(Socks4Request, UserIdLongerThanTheBufferIsRefused) {
  TProxyTarget t = Target("h", 1);
  t.UseAuth = true;
  std::vector<std::string> out;
  // The 9 bytes are the 8 fixed request bytes plus the closing zero, so 256 bytes is the largest
  // request that is accepted.
  t.AuthUser = std::string(247, 'u');  // 9 + 247 = 256 bytes: fits
  EXPECT_TRUE(BuildSocks4Request(t, out));
  EXPECT_EQ(out.at(0).size(), 256u);
  out.clear();
  t.AuthUser = std::string(248, 'u');
  // A refused request leaves the output list untouched and empty.
  EXPECT_FALSE(BuildSocks4Request(t, out));
  EXPECT_TRUE(out.empty());
}

TEST(Socks4Reader, JudgesOnceAfterTheEighthByte) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // hex
    TProxyStep::TState last;
    std::size_t used;  // in the last piece
  };
  // The reader gives a verdict only once it holds 8 bytes. A second byte of 5a succeeds and any
  // other value fails. used counts the bytes of the last piece that belong to the reply, so the
  // trailing 48 49 stay as data. The first byte is never checked.
  const Case cases[] = {
      {"whole", {"00 5a 00 00 00 00 00 00"}, TProxyStep::kDone, 8},
      {"3 then 5", {"00 5a 00", "00 00 00 00 00"}, TProxyStep::kDone, 5},
      {"byte by byte", {"00", "5a", "00", "00", "00", "00", "00", "00"}, TProxyStep::kDone, 1},
      {"with data", {"00 5a 00 00 00 00 00 00 48 49"}, TProxyStep::kDone, 8},
      {"refused", {"00 5b 00 00 00 00 00 00"}, TProxyStep::kFailed, 0},
      {"refused split", {"00", "5c 00 00 00 00 00 00"}, TProxyStep::kFailed, 0},
      {"version not examined", {"ff 5a ff ff ff ff ff ff"}, TProxyStep::kDone, 8},
  };
  for (const Case& c : cases) {
    TSocks4Reader reader;
    TProxyStep step;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      step = Feed(reader, Unhex(c.pieces[i]));
      // Every piece before the last must leave the reader pending.
      if (i + 1 < c.pieces.size()) {
        ASSERT_EQ(step.State, TProxyStep::kPending) << c.name;
      }
    }
    EXPECT_EQ(step.State, c.last) << c.name;
    if (c.last == TProxyStep::kDone) {
      EXPECT_EQ(step.Used, c.used) << c.name;
    }
    if (c.last == TProxyStep::kFailed) {
      EXPECT_EQ(step.ErrorId, EM_SOCKS4_CONNECT_FAILED);
    }
  }
}

TEST(Socks5, GreetingOffersOneMethod) {
  TProxyTarget t = Target("h", 1);
  // The greeting is version 05, one method, and then 00 (no authentication) or 02 (user and
  // password), depending on UseAuth.
  EXPECT_EQ(LowerHex(BuildSocks5Greeting(t)), "05 01 00");
  t.UseAuth = true;
  EXPECT_EQ(LowerHex(BuildSocks5Greeting(t)), "05 01 02");
}

TEST(Socks5, FullNegotiationWithAuthentication) {
  TProxyTarget t = Target("icq.example", 5190);
  t.UseAuth = true;
  t.AuthUser = "bob";
  t.AuthPass = "password";
  t.RemoteResolve = true;
  TSocks5Reader reader(t);
  // Start returns the greeting, which must be sent before any reply is fed.
  EXPECT_EQ(LowerHex(Joined(reader.Start().Send)), "05 01 02");
  // Half of the method answer leaves the reader pending with nothing to send.
  TProxyStep step = Feed(reader, Unhex("05"));
  EXPECT_EQ(step.State, TProxyStep::kPending);
  EXPECT_TRUE(step.Send.empty());
  step = Feed(reader, Unhex("02"));
  ASSERT_EQ(step.Send.size(), 1u);
  // 3 + 3 + 8 = 14 bytes, both fields in full.
  EXPECT_EQ(LowerHex(step.Send[0]), "01 03 62 6f 62 08 70 61 73 73 77 6f 72 64");
  // Stage 1: the user and password request is out and the reader is waiting for its answer.
  EXPECT_EQ(reader.Stage(), 1);
  // "01 00" accepts the credentials. The connect request follows with address type 03, name length
  // 0b (11 bytes), the name and port 14 46, and the reader moves to stage 2.
  step = Feed(reader, Unhex("01 00"));
  ASSERT_EQ(step.Send.size(), 1u);
  EXPECT_EQ(LowerHex(step.Send[0]), "05 01 00 03 0b 69 63 71 2e 65 78 61 6d 70 6c 65 14 46");
  EXPECT_EQ(reader.Stage(), 2);
  // An IPv4 connect reply is 10 bytes. Six bytes are not enough, so only the first 4 bytes of the
  // next piece complete it.
  step = Feed(reader, Unhex("05 00 00 01 7f 00"));
  EXPECT_EQ(step.State, TProxyStep::kPending);
  step = Feed(reader, Unhex("00 01 14 46 2a 02"));
  EXPECT_EQ(step.State, TProxyStep::kDone);
  EXPECT_EQ(step.Used, 4u);  // the last four reply bytes; 2a 02 is data
}

TEST(Socks5, MethodZeroWhenAuthWasOfferedGoesStraightToConnect) {
  TProxyTarget t = Target("icq.example", 80);
  t.UseAuth = true;
  t.AuthUser = "bob";
  TSocks5Reader reader(t);
  reader.Start();
  // The proxy picks method 00 even though 02 was offered, so no credentials are sent. Without
  // RemoteResolve the connect request carries address type 01, 0a 01 02 03 and port 80 (00 50).
  const TProxyStep step = Feed(reader, Unhex("05 00"));
  ASSERT_EQ(step.Send.size(), 1u);
  EXPECT_EQ(LowerHex(step.Send[0]), "05 01 00 01 0a 01 02 03 00 50");
  EXPECT_EQ(reader.Stage(), 2);
}

TEST(Socks5, ConnectReplyLengthFollowsTheAddressType) {
  struct Case {
    const char* name;
    std::string reply;  // hex, then data "aa bb"
    std::size_t used;
  };
  // The reply length is 4 header bytes, plus the address, plus 2 port bytes. IPv4: 4+4+2 = 10. A
  // name is one length byte plus the name: 4+1+3+2 = 10 and 4+1+5+2 = 12. IPv6: 4+16+2 = 22.
  const Case cases[] = {
      {"ipv4", "05 00 00 01 7f 00 00 01 14 46", 10},
      {"name", "05 00 00 03 03 61 62 63 00 50", 10},
      {"long name", "05 00 00 03 05 61 62 63 64 65 00 50", 12},
      {"ipv6", "05 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 50", 22},
  };
  for (const Case& c : cases) {
    TSocks5Reader reader(Target("h", 1));
    reader.Start();
    Feed(reader, Unhex("05 00"));
    // Byte by byte: judged exactly at the reply's last byte.
    const std::string bytes = Unhex(c.reply + " aa bb");
    TProxyStep step;
    std::size_t at = 0;
    // The loop stops at the first step that is not pending, so at + 1 is the number of bytes fed
    // when the verdict came.
    for (; at < bytes.size(); ++at) {
      step = Feed(reader, bytes.substr(at, 1));
      if (step.State != TProxyStep::kPending) break;
    }
    EXPECT_EQ(step.State, TProxyStep::kDone) << c.name;
    EXPECT_EQ(at + 1, c.used) << c.name;
    // Whole, with the data behind it.
    TSocks5Reader whole(Target("h", 1));
    whole.Start();
    Feed(whole, Unhex("05 00"));
    step = Feed(whole, bytes);
    EXPECT_EQ(step.State, TProxyStep::kDone) << c.name;
    EXPECT_EQ(step.Used, c.used) << c.name;
  }
}

TEST(Socks5, Refusals) {
  struct Case {
    const char* name;
    bool auth;
    std::string user, pass, host;
    std::vector<std::string> replies;  // hex, fed in turn; the last one fails
    std::uint32_t error;
  };
  // With RemoteResolve a 250-byte name makes a 257-byte connect request (7 + 250), one byte over
  // 256. In the same way, the 200-byte user and 54-byte password make 3 + 200 + 54 = 257.
  const std::string long_host(250, 'h');
  // clang-format off
  const Case cases[] = {
      {"no acceptable method", true, "u", "p", "h", {"05 ff"}, EM_SOCKS5_NO_AUTH_METHOD},
      {"bad password", true, "u", "p", "h", {"05 02", "01 01"}, EM_SOCKS5_AUTH_FAILED},
      {"connect refused", false, "", "", "h", {"05 00", "05 05 00 01 00 00 00 00 00 00"},
       EM_SOCKS5_CONNECT_FAILED},
      {"wrong reply version", false, "", "", "h", {"05 00", "04 00 00 01 00 00 00 00 00 00"},
       EM_SOCKS5_CONNECT_FAILED},
      {"credentials too long", true, std::string(200, 'u'), std::string(54, 'p'), "h",
       {"05 02"}, EM_SOCKS5_AUTH_FAILED},
      {"host name too long", false, "", "", long_host, {"05 00"}, EM_SOCKS5_CONNECT_FAILED},
  };
  // clang-format on
  for (const Case& c : cases) {
    TProxyTarget t = Target(c.host, 1);
    t.UseAuth = c.auth;
    t.AuthUser = c.user;
    t.AuthPass = c.pass;
    t.RemoteResolve = true;
    TSocks5Reader reader(t);
    reader.Start();
    TProxyStep step;
    // The replies are fed in turn, and only the step from the last one is checked.
    for (const auto& r : c.replies) step = Feed(reader, Unhex(r));
    EXPECT_EQ(step.State, TProxyStep::kFailed) << c.name;
    EXPECT_EQ(step.ErrorId, c.error) << c.name;
    // A failed step never carries bytes to send.
    EXPECT_TRUE(step.Send.empty()) << c.name;
  }
  // The largest that fit: 3 + 253 and 7 + 249 bytes.
  TProxyTarget t = Target(std::string(249, 'h'), 1);
  // 3 + 200 + 53 = 256, the largest credentials request that fits.
  t.AuthUser = std::string(200, 'u');
  t.AuthPass = std::string(53, 'p');
  std::string out;
  EXPECT_TRUE(BuildSocks5Auth(t, out));
  EXPECT_EQ(out.size(), 256u);
  // The name only counts toward the connect request once RemoteResolve is set; the 249-byte name
  // then gives exactly 256 bytes.
  t.RemoteResolve = true;
  EXPECT_TRUE(BuildSocks5Connect(t, out));
  EXPECT_EQ(out.size(), 256u);
}

TEST(HttpsConnect, RequestLines) {
  TProxyTarget t = Target("icq.example", 5190);
  std::vector<std::string> lines;
  ASSERT_TRUE(BuildHttpsConnect(t, lines));
  // Without RemoteResolve the CONNECT line names DestIP rather than the host. A fixed User-Agent
  // line follows, and an empty line ends the request.
  EXPECT_EQ(Joined(lines),
            "CONNECT 10.1.2.3:5190 HTTP/1.0\r\n"
            "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n\r\n");
  t.RemoteResolve = true;
  t.UseAuth = true;
  t.AuthUser = "bob";
  t.AuthPass = "secret";
  ASSERT_TRUE(BuildHttpsConnect(t, lines));
  // With authentication there are four parts: the request line, a second line that is not checked
  // here, the Basic credentials encoded from AuthUser and AuthPass, and the closing empty line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "CONNECT icq.example:5190 HTTP/1.0\r\n");
  EXPECT_EQ(lines[2], "Proxy-Authorization: Basic Ym9iOnNlY3JldA==\r\n");
  EXPECT_EQ(lines[3], "\r\n");
}

// Hosts that would end a request field early or add lines to it. Each row
// says whether the SOCKS requests (a length-counted or zero-ended name) and
// the HTTP request line take it; a blank only breaks the HTTP line.
TEST(ProxyRequests, HostileHostsAreRefusedBeforeAnythingIsBuilt) {
  struct Case {
    const char* name;
    std::string host;
    bool socks_ok;
    bool http_ok;
  };
  // As the rows show, every control byte (below 0x20, and 0x7F) is refused by all three requests,
  // a blank is refused only by the HTTP request, and a byte at 0x80 or above passes.
  const Case cases[] = {
      {"plain name", "icq.example", true, true},
      {"blank", "icq.example x", true, false},
      {"CR LF and a header", "icq.example\r\nX-Evil: 1", false, false},
      {"LF alone", "icq.example\nx", false, false},
      {"CR alone", "icq.example\r", false, false},
      {"zero byte", std::string("icq\0.example", 12), false, false},
      {"tab", "icq\t.example", false, false},
      {"unit separator 0x1F", "icq\x1f.example", false, false},
      {"DEL 0x7F", "icq\x7f.example", false, false},
      {"8-bit byte", "icq\xe9.example", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TProxyTarget t = Target(c.host, 5190);
    t.RemoteResolve = true;

    std::vector<std::string> socks4;
    EXPECT_EQ(BuildSocks4Request(t, socks4), c.socks_ok);
    // For SOCKS4 the accepted name is the second part, followed by its zero byte.
    if (c.socks_ok)
      EXPECT_EQ(LowerHex(socks4.at(1)), LowerHex(c.host + std::string(1, '\0')));
    else
      EXPECT_TRUE(socks4.empty());

    std::string socks5;
    EXPECT_EQ(BuildSocks5Connect(t, socks5), c.socks_ok);
    // Through the reader, as the socket uses it: after method 0 the connect
    // request goes out, or the negotiation fails with nothing to send.
    TSocks5Reader reader(t);
    reader.Start();
    const TProxyStep step = Feed(reader, Unhex("05 00"));
    if (c.socks_ok) {
      ASSERT_EQ(step.Send.size(), 1u);
      // The length byte of the name is the host's size, so these rows need hosts shorter than 256
      // bytes.
      EXPECT_EQ(LowerHex(step.Send[0]),
                LowerHex(Unhex("05 01 00 03") + std::string(1, static_cast<char>(c.host.size())) +
                         c.host + Unhex("14 46")));
    } else {
      EXPECT_EQ(step.State, TProxyStep::kFailed);
      EXPECT_EQ(step.ErrorId, EM_SOCKS5_CONNECT_FAILED);
      EXPECT_TRUE(step.Send.empty());
    }

    std::vector<std::string> https;
    EXPECT_EQ(BuildHttpsConnect(t, https), c.http_ok);
    if (c.http_ok)
      EXPECT_EQ(https.at(0), "CONNECT " + c.host + ":5190 HTTP/1.0\r\n");
    else
      EXPECT_TRUE(https.empty());
  }
  // Without remote resolution the name never reaches a request.
  TProxyTarget t = Target("icq.example\r\n", 5190);
  // Without RemoteResolve the CR LF name is never used, so both builders succeed and the request
  // line shows 10.1.2.3.
  std::vector<std::string> parts;
  EXPECT_TRUE(BuildSocks4Request(t, parts));
  EXPECT_TRUE(BuildHttpsConnect(t, parts));
  EXPECT_EQ(parts.at(0), "CONNECT 10.1.2.3:5190 HTTP/1.0\r\n");
}

TEST(HttpsReader, StatusDecides) {
  struct Case {
    const char* name;
    std::string reply;
    TProxyStep::TState state;
    std::uint32_t error;
    std::string detail;
    std::size_t used;
  };
  const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  // Only a "200 Connection established" status line passes, in any letter case. Detail is the
  // status text in lower case. Used ends at the empty line: 37 + 16 + 2 = 55, so "DATA" is left
  // over as data. A status line with no blank gives an empty Detail. Without an empty line the
  // reader stays pending, and more than 8192 header bytes overflow.
  const Case cases[] = {
      {"accepted", ok, TProxyStep::kDone, 0, "", ok.size()},
      {"accepted, any case, headers",
       "HTTP/1.0 200 CONNECTION Established\r\nProxy-agent: x\r\n\r\nDATA", TProxyStep::kDone, 0,
       "", 55},
      {"200 ok refused", "HTTP/1.1 200 OK\r\n\r\n", TProxyStep::kFailed, EM_HTTP_BAD_STATUS,
       "200 ok", 0},
      {"407", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", TProxyStep::kFailed,
       EM_HTTP_BAD_STATUS, "407 proxy authentication required", 0},
      {"no blank", "HTTP/1.0\r\n\r\n", TProxyStep::kFailed, EM_HTTP_BAD_STATUS, "", 0},
      {"incomplete", "HTTP/1.0 200 Connection established\r\n", TProxyStep::kPending, 0, "", 0},
      {"header too long", std::string(8193, 'a'), TProxyStep::kFailed, EM_HTTP_BUFFER_OVERFLOW, "",
       0},
  };
  for (const Case& c : cases) {
    THttpsReader reader;
    const TProxyStep step = Feed(reader, c.reply);
    EXPECT_EQ(step.State, c.state) << c.name;
    EXPECT_EQ(step.ErrorId, c.error) << c.name;
    EXPECT_EQ(step.Detail, c.detail) << c.name;
    if (c.state == TProxyStep::kDone) {
      EXPECT_EQ(step.Used, c.used) << c.name;
    }
  }
  // A header of exactly 8192 bytes still fits.
  THttpsReader reader;
  std::string header = "HTTP/1.0 200 Connection established\r\nX: ";
  // The prefix, the x's and the 4 closing bytes add up to exactly 8192 bytes.
  header += std::string(8192 - header.size() - 4, 'x') + "\r\n\r\n";
  EXPECT_EQ(Feed(reader, header).State, TProxyStep::kDone);
}

TEST(HttpResponseReader, FramesOneResponse) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    TProxyStep::TState state;
    std::uint32_t error;
    std::string detail;
    std::string body;
  };
  // clang-format off
  const Case cases[] = {
      {"body", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, TProxyStep::kDone, 0, "", "hello"},
      {"split, extra dropped", {"HTTP/1.0 200 OK\r\nContent-Len", "gth: 5\r\n\r\nhe", "lloMORE"},
       TProxyStep::kDone, 0, "", "hello"},
      {"empty body", {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nrest"}, TProxyStep::kDone, 0, "", ""},
      {"no length", {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n"}, TProxyStep::kDone, 0, "", ""},
      {"hex length", {"HTTP/1.0 200 OK\r\nContent-Length: $3\r\n\r\nabc"}, TProxyStep::kDone, 0, "", "abc"},
      {"404", {"HTTP/1.0 404 Not Found\r\n\r\n"}, TProxyStep::kFailed, EM_HTTP_BAD_STATUS,
       "404 Not Found", ""},
      {"case kept", {"HTTP/1.0 200 ok\r\n\r\n"}, TProxyStep::kFailed, EM_HTTP_BAD_STATUS, "200 ok", ""},
      {"too long body", {"HTTP/1.0 200 OK\r\nContent-Length: 65510\r\n\r\n"}, TProxyStep::kFailed,
       EM_HTTP_BUFFER_OVERFLOW, "", ""},
      {"negative length", {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n"}, TProxyStep::kFailed,
       EM_HTTP_BUFFER_OVERFLOW, "", ""},
      {"header too long", {std::string(65537, 'a')}, TProxyStep::kFailed, EM_HTTP_BUFFER_OVERFLOW, "", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    THttpResponseReader reader;
    TProxyStep step;
    for (const auto& p : c.pieces) step = Feed(reader, p);
    EXPECT_EQ(step.State, c.state) << c.name;
    EXPECT_EQ(step.ErrorId, c.error) << c.name;
    EXPECT_EQ(step.Detail, c.detail) << c.name;
    if (c.state == TProxyStep::kDone) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Body()), reader.BodyLen()), c.body)
          << c.name;
    }
  }
  // Header plus body of exactly 65535 bytes fits.
  THttpResponseReader reader;
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 65493\r\n\r\n";
  // 42 + 65493 = 65535 bytes, which fits exactly. 65494 would make 65536, and that is refused from
  // the header alone, before any body arrives.
  ASSERT_EQ(head.size(), 42u);
  EXPECT_EQ(Feed(reader, head + std::string(65493, 'b')).State, TProxyStep::kDone);
  EXPECT_EQ(reader.BodyLen(), 65493u);
  THttpResponseReader over;
  EXPECT_EQ(Feed(over, "HTTP/1.0 200 OK\r\nContent-Length: 65494\r\n\r\n").ErrorId,
            EM_HTTP_BUFFER_OVERFLOW);
}

TEST(HttpHelpers, StatusTextAndContentLength) {
  // The status text is the first line after its first blank, kept as it is, double blanks
  // included. It is empty when there are no lines or the first line has no blank.
  EXPECT_EQ(HttpStatusText({}), "");
  EXPECT_EQ(HttpStatusText(SplitLines("HTTP/1.0 200 OK\r\nX: y\r\n")), "200 OK");
  EXPECT_EQ(HttpStatusText(SplitLines("HTTP/1.1 502  Bad  Gateway")), "502  Bad  Gateway");
  EXPECT_EQ(HttpStatusText(SplitLines("NOBLANK\r\n")), "");
  EXPECT_EQ(HttpContentLength(SplitLines("HTTP/1.0 200 OK\r\nContent-Length: 42\r\n")), 42u);
  // The header name is case-sensitive. The first Content-Length wins. Leading blanks are skipped
  // and trailing non-digits end the number. "$" marks hex, and -1 wraps to 0xFFFFFFFF.
  EXPECT_EQ(HttpContentLength(SplitLines("content-length: 42\r\n")), 0u);  // case-sensitive
  EXPECT_EQ(HttpContentLength(SplitLines("Content-Length: 7\nContent-Length: 9\n")), 7u);
  EXPECT_EQ(HttpContentLength(SplitLines("Content-Length:   12abc\r")), 12u);
  EXPECT_EQ(HttpContentLength(SplitLines("Content-Length: $1F\r\n")), 31u);  // hex as numbers read
  EXPECT_EQ(HttpContentLength(SplitLines("Content-Length: -1\r\n")), 0xFFFFFFFFu);
  // Lines end at CR LF, a lone LF or a lone CR. A line terminator at the very end adds no empty
  // line after it, but an empty line between two terminators is kept.
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
}

}  // namespace

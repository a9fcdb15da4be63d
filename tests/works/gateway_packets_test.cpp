#include "icq/works/gateway_packets.h"

#include <gtest/gtest.h>

#include <string>

#include "support/pkt_hex.h"

using namespace icq;
using testsupport::BuiltHex;

namespace {

// Restores the gateway host setting after a test changes it.
class GatewayHostGuard {
 public:
  GatewayHostGuard() : saved_(GATEWAY_HELLO_HOST) {}
  ~GatewayHostGuard() { GATEWAY_HELLO_HOST = saved_; }

 private:
  std::string saved_;
};

}  // namespace

TEST(GatewayBase64, EncodesGroupsOfThreeAndPads) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"user:pass", "dXNlcjpwYXNz"},
      {"\xFB\xFF", "+/8="},
      {"\xFF\xFE\xFD", "//79"},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
      // No line breaks, however long the text.
      {std::string(60, 'a'),
       "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

TEST(GatewayRequest, HeadLinesInOrderAndExactCase) {
  const struct {
    const char* name;
    bool auth;
    std::uint32_t length;
    const char* expected;
  } cases[] = {
      {"no length, no auth", false, 0,
       "POST http://gw:81/data?sid=ab&seq=7 HTTP/1.0\r\n"
       "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
       "cache-control: no-store, no-cache\r\n"
       "host: gw:81\r\n"
       "connection: close\r\n"
       "pragma: no-cache\r\n\r\n"},
      {"length 1", false, 1,
       "POST http://gw:81/data?sid=ab&seq=7 HTTP/1.0\r\n"
       "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
       "content-length: 1\r\n"
       "cache-control: no-store, no-cache\r\n"
       "host: gw:81\r\n"
       "connection: close\r\n"
       "pragma: no-cache\r\n\r\n"},
      {"length and credentials", true, 4294967295u,
       "POST http://gw:81/data?sid=ab&seq=7 HTTP/1.0\r\n"
       "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
       "content-length: 4294967295\r\n"
       "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
       "cache-control: no-store, no-cache\r\n"
       "host: gw:81\r\n"
       "connection: close\r\n"
       "pragma: no-cache\r\n\r\n"},
  };
  for (const auto& c : cases) {
    std::string out = "left over from before";
    BuildHttpRequest("POST", "http://gw:81/data?sid=ab&seq=7", "gw:81", out, "Aladdin",
                     "open sesame", c.auth, c.length);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(GatewayRequest, CredentialsAreIgnoredWhenAuthenticationIsOff) {
  std::string with_empty, with_user;
  BuildHttpRequest("GET", "/x", "h", with_empty, "", "", false, 0);
  BuildHttpRequest("GET", "/x", "h", with_user, "u", "p", false, 0);
  EXPECT_EQ(with_user, with_empty);
  EXPECT_EQ(with_user.find("Proxy-Authorization"), std::string::npos);
}

TEST(GatewayHello, GoesToTheConfiguredGatewayHost) {
  GatewayHostGuard guard;
  std::string out;
  EXPECT_EQ(GATEWAY_HELLO_HOST, GATEWAY_HELLO_HOST_DEFAULT);
  BuildGatewayHello(false, "", "", out);
  EXPECT_EQ(out,
            "GET http://http.proxy.icq.com/hello HTTP/1.0\r\n"
            "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
            "cache-control: no-store, no-cache\r\n"
            "host: http.proxy.icq.com\r\n"
            "connection: close\r\n"
            "pragma: no-cache\r\n\r\n");

  GATEWAY_HELLO_HOST = "127.0.0.1:8081";
  BuildGatewayHello(true, "me", "pw", out);
  EXPECT_EQ(out,
            "GET http://127.0.0.1:8081/hello HTTP/1.0\r\n"
            "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
            "Proxy-Authorization: Basic bWU6cHc=\r\n"
            "cache-control: no-store, no-cache\r\n"
            "host: 127.0.0.1:8081\r\n"
            "connection: close\r\n"
            "pragma: no-cache\r\n\r\n");

  // A component's own gateway host, whatever the unit's setting.
  EXPECT_TRUE(BuildGatewayHello("127.0.0.1:9000", false, "", "", out));
  EXPECT_EQ(out,
            "GET http://127.0.0.1:9000/hello HTTP/1.0\r\n"
            "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
            "cache-control: no-store, no-cache\r\n"
            "host: 127.0.0.1:9000\r\n"
            "connection: close\r\n"
            "pragma: no-cache\r\n\r\n");
}

TEST(GatewayMonitor, AsksTheSessionHostForTheSession) {
  std::string out;
  BuildGatewayMonitor("gw.example:8080", "0102030405060708090a0b0c0d0e0f10", false, "", "", out);
  EXPECT_EQ(out,
            "GET http://gw.example:8080/monitor?sid=0102030405060708090a0b0c0d0e0f10 HTTP/1.0\r\n"
            "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
            "cache-control: no-store, no-cache\r\n"
            "host: gw.example:8080\r\n"
            "connection: close\r\n"
            "pragma: no-cache\r\n\r\n");
}

TEST(GatewayHeader, FourteenBytesWithTheLengthOfTheRest) {
  const struct {
    std::uint16_t type, length;
    const char* expected;
  } cases[] = {
      {5, 20, "00 20 04 43 00 05 00 00 00 00 00 00 00 01"},
      {3, 0, "00 0C 04 43 00 03 00 00 00 00 00 00 00 01"},
      {5, 8180, "20 00 04 43 00 05 00 00 00 00 00 00 00 01"},
      {5, 65523, "FF FF 04 43 00 05 00 00 00 00 00 00 00 01"},
  };
  for (const auto& c : cases) {
    TPktBuffer pkt = testsupport::PktFrom("AA BB CC DD EE FF 11 22 33 44 55 66 77 88 99");
    pkt.Position = 300;  // the header starts the buffer anew
    BuildGatewayHeader(pkt, c.type, c.length);
    EXPECT_EQ(pkt.Position, 14);
    EXPECT_EQ(BuiltHex(pkt), c.expected) << c.type << "/" << c.length;
  }
}

TEST(GatewayLogin, HostWordCountedThenPortBigEndian) {
  const struct {
    const char* host;
    std::uint16_t port;
    const char* expected;
  } cases[] = {
      {"a.b", 5190, "00 03 61 2E 62 14 46"},
      {"", 80, "00 00 00 50"},
      {"127.0.0.1", 65535, "00 09 31 32 37 2E 30 2E 30 2E 31 FF FF"},
  };
  for (const auto& c : cases) {
    TPktBuffer pkt = testsupport::PktFrom("AA BB CC DD EE FF 11 22 33 44");
    pkt.Position = 9;
    BuildGatewayLogin(pkt, c.host, c.port);
    EXPECT_EQ(BuiltHex(pkt), c.expected) << c.host;
  }
}

// A host that would end the request line or a header early (or add lines
// of its own) is refused before anything is written.
TEST(GatewayRequest, HostWithControlCharactersOrBlanksIsRefused) {
  const struct {
    const char* name;
    std::string host;
    bool built;
  } cases[] = {
      {"plain", "gw.example:8080", true},
      {"printable edges", "!gw~", true},
      {"eight-bit bytes", "gw\xE9\xFF", true},
      {"CR LF", "gw\r\nX-Injected: 1", false},
      {"LF alone", "gw\nx", false},
      {"blank", "gw x", false},
      {"tab", "gw\tx", false},
      {"byte 01", "gw\x01", false},
      {"byte 1F", "\x1Fgw", false},
      {"DEL", "gw\x7F", false},
      {"NUL", std::string("gw\0x", 4), false},
  };
  for (const auto& c : cases) {
    GatewayHostGuard guard;
    std::string out = "left over";
    EXPECT_EQ(BuildHttpRequest("GET", "http://gw/x", c.host, out, "", "", false, 0), c.built)
        << c.name;
    EXPECT_EQ(out.empty(), !c.built) << c.name;

    out = "left over";
    EXPECT_EQ(BuildHttpRequest("GET", "http://" + c.host + "/x", "gw", out, "", "", false, 0),
              c.built)
        << "in the URL: " << c.name;
    EXPECT_EQ(out.empty(), !c.built) << c.name;

    out = "left over";
    EXPECT_EQ(BuildGatewayMonitor(c.host, "00ff", true, "u", "p", out), c.built) << c.name;
    EXPECT_EQ(out.empty(), !c.built) << c.name;

    out = "left over";
    EXPECT_EQ(BuildGatewayMonitor("gw", c.host, false, "", "", out), c.built)
        << "as the session id: " << c.name;

    out = "left over";
    GATEWAY_HELLO_HOST = c.host;
    EXPECT_EQ(BuildGatewayHello(false, "", "", out), c.built) << c.name;
    EXPECT_EQ(out.empty(), !c.built) << c.name;

    out = "left over";
    EXPECT_EQ(BuildGatewayHello(c.host, false, "", "", out), c.built) << c.name;
  }
}

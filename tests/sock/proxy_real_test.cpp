// Each proxy kind end to end through a real proxy server started here on
// 127.0.0.1 from a generated configuration: dante (SOCKS4, SOCKS5), OpenSSH
// dynamic forwarding (SOCKS4a), microsocks (SOCKS5 with user and password),
// tinyproxy (HTTPS CONNECT, plain HTTP for the gateway socket). The far end
// is the loopback echo server, which greets with "HELLO\n".

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "icq/sock/proxy_socket.h"
#include "sock_test_support.h"
#include "support/proxies.h"

namespace {

using namespace socktest;
using testsupport::FindProgram;
using testsupport::Proxy;
using namespace icq;

// Returns the English message for an error id, which is the text the sockets put into their error
// events.
std::string Text(std::uint32_t id) { return ICQLanguageText(LANG_EN, id); }

// A missing tool skips the test instead of failing it.
#define REQUIRE_PROGRAM(name)    \
  if (FindProgram(name).empty()) \
  GTEST_SKIP() << name << " is not installed (tools/deps.sh installs it)"

// dante and sshd as configured here switch users and log in as root.
#define REQUIRE_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root (dante and sshd change users)"

// A socket of class T through the proxy at proxy_port to dest_port.
template <class T>
std::shared_ptr<T> Through(std::uint16_t proxy_port, const std::string& dest_host,
                           std::uint16_t dest_port, Recorder& rec) {
  // Host and Port name the proxy, while DestHost and DestPort name the far end. The Recorder hooks
  // the socket's events and records them as strings.
  auto socket = platform::Thread::Create<T>();
  socket->Host = "127.0.0.1";
  socket->Port = proxy_port;
  socket->DestHost = dest_host;
  socket->DestPort = dest_port;
  rec.Attach(*socket);
  return socket;
}

// The path is open: the greeting arrives, an echo comes back, and for the
// SOCKS kinds exactly one OnConnect came before any data.
void ExpectOpenPath(TEventSocket& socket, Recorder& rec, bool connect_event) {
  socket.Connect();
  // The wait also ends once there are more than four events, so a failing path stops early and
  // prints what was recorded.
  ASSERT_TRUE(Pump([&] { return rec.data == "HELLO\n" || rec.events.size() > 4; }, 10000ms))
      << rec.Joined();
  socket.SendStr("ping");
  // Data accumulates in rec.data, so "HELLO\nping" means the echo arrived after the greeting.
  ASSERT_TRUE(Pump([&] { return rec.data == "HELLO\nping"; }, 10000ms)) << rec.Joined();
  // first_data is the index of the first "data:" event, or the event count if there is none.
  std::size_t first_data = 0;
  while (first_data < rec.events.size() && rec.events[first_data].rfind("data:", 0) != 0)
    ++first_data;
  const auto connect_at = std::find(rec.events.begin(), rec.events.end(), "connect");
  // The SOCKS kinds must report exactly one connect before any data. The HTTPS kind reports none.
  if (connect_event) {
    EXPECT_EQ(rec.Count("connect"), 1u) << rec.Joined();
    EXPECT_LT(connect_at - rec.events.begin(), static_cast<long>(first_data)) << rec.Joined();
  } else {
    EXPECT_EQ(rec.Count("connect"), 0u) << rec.Joined();
  }
  EXPECT_FALSE(rec.Has("disconnect"));
  socket.Destroy();
}

// Runs until the socket reports its first failure; returns that event.
std::string FirstFailure(TEventSocket& socket, Recorder& rec) {
  socket.Connect();
  // A failure is an event that starts with "error" or "connect-error", or is exactly "disconnect".
  // The first one in recorded order is returned.
  auto failed = [&] {
    for (const auto& e : rec.events)
      if (e.rfind("error", 0) == 0 || e.rfind("connect-error", 0) == 0 || e == "disconnect")
        return true;
    return false;
  };
  // On a timeout the recorded events are returned instead, so the comparison that follows prints
  // them.
  if (!Pump(failed, 15000ms)) return "no failure: " + rec.Joined();
  for (const auto& e : rec.events)
    if (e.rfind("error", 0) == 0 || e.rfind("connect-error", 0) == 0 || e == "disconnect") return e;
  return {};
}

TEST(RealProxy, Socks4AndSocks5ThroughDante) {
  REQUIRE_ROOT();
  REQUIRE_PROGRAM("danted");
  EchoServer echo;
  const Proxy proxy = Proxy::Dante();
  ASSERT_TRUE(proxy.ready()) << proxy.why_not << proxy.Log();
  const std::uint16_t port = proxy.port;
  {
    SCOPED_TRACE("SOCKS4");
    Recorder rec;
    auto socket = Through<TSOCKS4Socket>(port, "127.0.0.1", echo.port(), rec);
    ExpectOpenPath(*socket, rec, true);
  }
  {
    SCOPED_TRACE("SOCKS5, address resolved here");
    Recorder rec;
    auto socket = Through<TSOCKS5Socket>(port, "localhost", echo.port(), rec);
    ExpectOpenPath(*socket, rec, true);
    EXPECT_EQ(IPToStr(socket->DestIP), "127.0.0.1");
  }
  {
    SCOPED_TRACE("SOCKS5, name resolved by the proxy");
    Recorder rec;
    auto socket = Through<TSOCKS5Socket>(port, "localhost", echo.port(), rec);
    socket->RemoteResolve = true;
    ExpectOpenPath(*socket, rec, true);
    EXPECT_EQ(socket->DestIP, kNoAddress);
  }
  {
    SCOPED_TRACE("SOCKS4 to a closed port");
    Recorder rec;
    // FreePort supplies the destination port, so the proxy's connect is expected to be refused.
    auto socket = Through<TSOCKS4Socket>(port, "127.0.0.1", FreePort(), rec);
    EXPECT_EQ(FirstFailure(*socket, rec), "connect-error:" + Text(EM_SOCKS4_CONNECT_FAILED));
  }
  {
    SCOPED_TRACE("SOCKS5 to a closed port");
    Recorder rec;
    auto socket = Through<TSOCKS5Socket>(port, "127.0.0.1", FreePort(), rec);
    EXPECT_EQ(FirstFailure(*socket, rec), "connect-error:" + Text(EM_SOCKS5_CONNECT_FAILED));
  }
  {
    SCOPED_TRACE("SOCKS5 asking for a method dante does not offer");
    Recorder rec;
    auto socket = Through<TSOCKS5Socket>(port, "127.0.0.1", echo.port(), rec);
    // The dante setup here offers no user and password method, so a greeting with 02 is refused.
    socket->UseAuth = true;
    socket->AuthUser = "bob";
    EXPECT_EQ(FirstFailure(*socket, rec), "connect-error:" + Text(EM_SOCKS5_NO_AUTH_METHOD));
  }
}

TEST(RealProxy, Socks4aThroughOpenSshDynamicForwarding) {
  REQUIRE_ROOT();
  REQUIRE_PROGRAM("sshd");
  REQUIRE_PROGRAM("ssh");
  REQUIRE_PROGRAM("ssh-keygen");
  EchoServer echo;
  const Proxy proxy = Proxy::SshDynamic();
  ASSERT_TRUE(proxy.ready()) << proxy.why_not << proxy.Log();
  const std::uint16_t port = proxy.port;
  Recorder rec;
  auto socket = Through<TSOCKS4Socket>(port, "localhost", echo.port(), rec);
  // A SOCKS4 socket with RemoteResolve sends the name to the proxy, which then resolves it.
  socket->RemoteResolve = true;
  ExpectOpenPath(*socket, rec, true);
  EXPECT_EQ(socket->DestIP, kNoAddress);  // the name was never resolved here
}

TEST(RealProxy, Socks5WithUserAndPasswordThroughMicrosocks) {
  REQUIRE_PROGRAM("microsocks");
  EchoServer echo;
  const Proxy proxy = Proxy::Socks5("bob", "secret");
  ASSERT_TRUE(proxy.ready()) << proxy.why_not << proxy.Log();
  const std::uint16_t port = proxy.port;
  {
    SCOPED_TRACE("right password");
    Recorder rec;
    auto socket = Through<TSOCKS5Socket>(port, "127.0.0.1", echo.port(), rec);
    socket->UseAuth = true;
    socket->AuthUser = "bob";
    socket->AuthPass = "secret";
    ExpectOpenPath(*socket, rec, true);
  }
  {
    SCOPED_TRACE("wrong password");
    Recorder rec;
    auto socket = Through<TSOCKS5Socket>(port, "127.0.0.1", echo.port(), rec);
    socket->UseAuth = true;
    socket->AuthUser = "bob";
    socket->AuthPass = "wrong";
    EXPECT_EQ(FirstFailure(*socket, rec), "connect-error:" + Text(EM_SOCKS5_AUTH_FAILED));
    // A refused login must not be followed by any connect event.
    EXPECT_FALSE(rec.Has("connect"));
  }
}

TEST(RealProxy, HttpsConnectThroughTinyproxy) {
  REQUIRE_PROGRAM("tinyproxy");
  EchoServer echo;
  for (const bool auth : {false, true}) {
    SCOPED_TRACE(auth ? "with Basic authentication" : "without authentication");
    // Each pass starts its own tinyproxy, with or without Basic credentials. The socket sends them
    // only when UseAuth is set.
    const Proxy proxy = auth ? Proxy::Https("bob", "secret") : Proxy::Https();
    ASSERT_TRUE(proxy.ready()) << proxy.why_not << proxy.Log();
    const std::uint16_t port = proxy.port;
    {
      Recorder rec;
      auto socket = Through<THTTPSSocket>(port, "127.0.0.1", echo.port(), rec);
      socket->UseAuth = auth;
      socket->AuthUser = "bob";
      socket->AuthPass = "secret";
      ExpectOpenPath(*socket, rec, false);
    }
    {
      SCOPED_TRACE("name resolved by the proxy");
      Recorder rec;
      auto socket = Through<THTTPSSocket>(port, "localhost", echo.port(), rec);
      socket->RemoteResolve = true;
      socket->UseAuth = auth;
      socket->AuthUser = "bob";
      socket->AuthPass = "secret";
      ExpectOpenPath(*socket, rec, false);
    }
    {
      SCOPED_TRACE("closed port");
      Recorder rec;
      auto socket = Through<THTTPSSocket>(port, "127.0.0.1", FreePort(), rec);
      socket->UseAuth = auth;
      socket->AuthUser = "bob";
      socket->AuthPass = "secret";
      // HTTPS refusals come as "error:" events, not "connect-error:", with the proxy's status text
      // in lower case after the message.
      EXPECT_EQ(FirstFailure(*socket, rec),
                "error:" + Text(EM_HTTP_BAD_STATUS) + "500 unable to connect");
    }
    if (auth) {
      SCOPED_TRACE("wrong password");
      Recorder rec;
      auto socket = Through<THTTPSSocket>(port, "127.0.0.1", echo.port(), rec);
      socket->UseAuth = true;
      socket->AuthUser = "bob";
      socket->AuthPass = "wrong";
      EXPECT_EQ(FirstFailure(*socket, rec),
                "error:" + Text(EM_HTTP_BAD_STATUS) +
                    "401 unauthorized");  // tinyproxy answers CONNECT so
    }
  }
}

TEST(RealProxy, GatewaySocketThroughTinyproxy) {
  REQUIRE_PROGRAM("tinyproxy");
  const Proxy proxy = Proxy::Https();
  ASSERT_TRUE(proxy.ready()) << proxy.why_not << proxy.Log();
  const std::uint16_t port = proxy.port;
  // The gateway host: one request, one response with a body, then more.
  using P = ScriptedPeer;
  // The scripted gateway expects the request line that the proxy forwards, answers with an 11-byte
  // body, pauses, and closes.
  ScriptedPeer gateway({P::ExpectHeader("GET /hello HTTP/1.0\r\n"),
                        P::SendText("HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\nhello world"),
                        P::Pause(200), P::Close()});
  Recorder rec;
  auto socket = Through<THTTPSocket>(port, "127.0.0.1", 80, rec);
  const std::string request = "GET http://127.0.0.1:" + std::to_string(gateway.port()) +
                              "/hello HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  // This replaces the recorder's connect handler, so the event is recorded by hand, and the
  // request is sent only once the path is open.
  socket->OnConnect = [&](TObject*) {
    rec.events.push_back("connect");
    socket->SendStr(request);
  };
  socket->Connect();
  // The body must arrive as a single data event that holds only "hello world".
  ASSERT_TRUE(Pump([&] { return rec.Has("data:hello world"); }, 10000ms)) << rec.Joined();
  // The test takes an empty string from Finish to mean the gateway's script ran through.
  EXPECT_EQ(gateway.Finish(), "");
  EXPECT_EQ(rec.events.front(), "connect");
  EXPECT_EQ(rec.Count("data:hello world"), 1u);
  socket->Destroy();
}

}  // namespace

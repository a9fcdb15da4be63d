// The component against the Python sandbox server on 127.0.0.1: directly
// and through real SOCKS5 and HTTPS CONNECT proxies.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "icq/client/icq_client.h"
#include "icq/sock/net_util.h"
#include "icq/works/status.h"
#include "platform/main_loop.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/ports.h"
#include "support/proxies.h"
#include "support/pump.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FindProgram;
using testsupport::FreePort;
using testsupport::Proxy;
using testsupport::PumpFor;
using testsupport::Sandbox;
using testsupport::TempDir;

constexpr std::uint32_t kBot = 1001;
constexpr std::uint32_t kVisitor = 1002;
constexpr std::uint32_t kLongPassword = 1003;

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox = std::make_unique<Sandbox>(
        std::vector<std::string>{"1001:secret1", "1002:secret2", "1003:a-password-of-21-ch"},
        with_gateway);
    ASSERT_TRUE(sandbox->ready()) << "the sandbox server did not start";
    client = std::make_unique<icq::TICQClient>();
    client->ICQServer = "127.0.0.1";
    client->ICQPort = sandbox->login_port;
    client->UIN = kBot;
    client->Password = "secret1";
    client->OnLogin = [this](icq::TObject*) { events.push_back("login"); };
    client->OnConnectionFailed = [this](icq::TObject*) { events.push_back("failed"); };
    client->OnLogOff = [this](icq::TObject*) { events.push_back("logoff"); };
    client->OnError = [this](icq::TObject*, icq::TErrorType t, const std::string& m) {
      events.push_back("error " + std::to_string(static_cast<int>(t)) + " " + m);
    };
  }

  void TearDown() override {
    client.reset();
    // Let the released socket threads finish their last notifications.
    PumpFor(50ms);
  }

  bool WaitFor(const std::string& event, std::chrono::milliseconds limit = 15s) {
    return platform::Loop().PumpUntil(
        [&] {
          for (const auto& e : events)
            if (e == event) return true;
          return false;
        },
        limit);
  }

  static std::string Error(icq::TErrorType type, std::uint32_t id) {
    return "error " + std::to_string(static_cast<int>(type)) + " " +
           icq::ICQLanguageText(icq::LANG_EN, id);
  }

  // Starts the visitor as kVisitor, waiting for one message from the bot.
  std::unique_ptr<ChildProcess> StartVisitor(const std::string& log) {
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{FindProgram("python3"),
                                 std::string(PARROTINE_SANDBOX_DIR) + "/visitor.py", "--server",
                                 "127.0.0.1:" + std::to_string(sandbox->login_port), "--uin",
                                 std::to_string(kVisitor), "--password", "secret2", "--to",
                                 std::to_string(kBot), "--expect-replies", "1", "--timeout", "20"},
        log, ChildProcess::kCaptureStdout | ChildProcess::kKeepStdin);
    EXPECT_EQ(sandbox->Control("wait_online 1002 timeout=15"), "OK");
    return child;
  }

  // Sends a message to the visitor and checks that it arrived as sent.
  void MessageReachesVisitor(const std::string& text) {
    TempDir dir;
    auto visitor = StartVisitor(dir.path() + "/visitor.log");
    client->SendMsg(kVisitor, text);
    std::string line;
    ASSERT_TRUE(platform::Loop().PumpUntil(
        [&] {
          line = visitor->ReadLine(10ms);
          return !line.empty();
        },
        20s));
    EXPECT_EQ(line, "1001: " + text);
    EXPECT_EQ(visitor->Wait(5s), 0);
  }

  bool with_gateway = false;  // also run the sandbox's HTTP gateway
  std::unique_ptr<Sandbox> sandbox;
  std::unique_ptr<icq::TICQClient> client;
  std::vector<std::string> events;
};

TEST_F(SandboxTest, LogsInDirectlyAndMessageReachesAnotherAccount) {
  client->SetContactList({"1002", "junk"});
  client->Login(icq::STATUS_ONLINE);
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events);
  EXPECT_TRUE(client->LoggedIn());
  ASSERT_EQ(sandbox->Control("wait_online 1001 timeout=10"), "OK");
  const std::string session = sandbox->Control("session 1001");
  EXPECT_EQ(session.rfind("OK state=ready status=0x00000000 idle=0 contacts=1002 ", 0), 0u)
      << session;
  // The sandbox checks every frame of the login against its own idea of it.
  EXPECT_EQ(sandbox->Control("anomalies"), "OK 0 []");
  MessageReachesVisitor("hello from parrotine");
  EXPECT_EQ(events, (std::vector<std::string>{"login"}));
}

TEST_F(SandboxTest, PasswordLongerThanTheRoastTable) {
  client->UIN = kLongPassword;
  client->Password = "a-password-of-21-ch";
  client->Login();
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events);
}

TEST_F(SandboxTest, OldServerWithMessageOfTheDay) {
  ASSERT_EQ(sandbox->Control("motd on"), "OK");
  client->Login(icq::STATUS_AWAY);
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events);
  ASSERT_EQ(sandbox->Control("wait_online 1001 timeout=10"), "OK");
  const std::string session = sandbox->Control("session 1001");
  EXPECT_EQ(session.rfind("OK state=ready status=0x00000001 idle=60 ", 0), 0u) << session;
  // One rate request, not one per trigger.
  const std::string frames = sandbox->Control("frames 1001 family=1 subtype=6");
  EXPECT_EQ(frames.rfind("OK 1 ", 0), 0u) << frames;
}

TEST_F(SandboxTest, LogsInThroughSocks5WithPassword) {
  Proxy proxy = Proxy::Socks5("proxyuser", "proxypass");
  if (!proxy.ready()) GTEST_SKIP() << proxy.why_not;
  client->ProxyType = icq::P_SOCKS5;
  client->ProxyHost = "127.0.0.1";
  client->ProxyPort = proxy.port;
  client->ProxyAuth = true;
  client->ProxyUserID = "proxyuser";
  client->ProxyPass = "proxypass";
  client->Login();
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events);
  // Behind a SOCKS proxy the connection type is 2 and the port 0; the
  // local address and the cookie are still sent.
  ASSERT_EQ(sandbox->Control("wait_online 1001 timeout=10"), "OK");
  const std::string session = sandbox->Control("session 1001");
  const std::uint32_t ip = icq::GetLocalIP();
  const auto* a = reinterpret_cast<const std::uint8_t*>(&ip);
  char dc[64];
  std::snprintf(dc, sizeof dc, " dc=%02x%02x%02x%02x00000000020008%08x", a[0], a[1], a[2], a[3],
                client->DCCookie());
  EXPECT_NE(session.find(dc), std::string::npos) << session << "\n" << dc;
  MessageReachesVisitor("through socks5");
}

TEST_F(SandboxTest, Socks5WrongPasswordFailsTheConnection) {
  Proxy proxy = Proxy::Socks5("proxyuser", "proxypass");
  if (!proxy.ready()) GTEST_SKIP() << proxy.why_not;
  client->ProxyType = icq::P_SOCKS5;
  client->ProxyHost = "127.0.0.1";
  client->ProxyPort = proxy.port;
  client->ProxyAuth = true;
  client->ProxyUserID = "proxyuser";
  client->ProxyPass = "wrong";
  client->Login();
  ASSERT_TRUE(WaitFor("failed"));
  PumpFor(200ms);
  EXPECT_EQ(events, (std::vector<std::string>{"failed"}));
}

TEST_F(SandboxTest, LogsInThroughHttpsConnect) {
  Proxy proxy = Proxy::Https();
  if (!proxy.ready()) GTEST_SKIP() << proxy.why_not;
  client->ProxyType = icq::P_HTTPS;
  client->ProxyHost = "127.0.0.1";
  client->ProxyPort = proxy.port;
  client->Login();
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events);
  MessageReachesVisitor("through https");
}

TEST_F(SandboxTest, LogOffSignsOffAtTheServer) {
  client->Login();
  ASSERT_TRUE(WaitFor("login"));
  ASSERT_EQ(sandbox->Control("clear 1001"), "OK");
  client->LogOff();
  EXPECT_EQ(events, (std::vector<std::string>{"login", "failed", "failed", "logoff"}));
  EXPECT_EQ(sandbox->Control("wait_offline 1001 timeout=10"), "OK");
  const std::string frames = sandbox->Control("frames 1001 channel=1 conn=session");
  // One empty channel-1 frame: 2A 01, the sequence, 00 00.
  ASSERT_EQ(frames.rfind("OK 1 2a01", 0), 0u) << frames;
  EXPECT_EQ(frames.substr(frames.size() - 4), "0000") << frames;
}

// The frames of a FRAMES reply ("OK N HEX HEX ...").
std::vector<testsupport::Bytes> RecordedFrames(const std::string& reply) {
  std::istringstream in(reply);
  std::string ok;
  std::size_t n = 0;
  in >> ok >> n;
  std::vector<testsupport::Bytes> frames;
  std::string hex;
  while (in >> hex) frames.push_back(testsupport::UnhexBytes(hex));
  EXPECT_EQ(ok, "OK") << reply;
  EXPECT_EQ(frames.size(), n) << reply;
  return frames;
}

// The sign-off frames: the marker, a channel, any sequence, no data.
bool EmptyFrame(const testsupport::Bytes& f, std::uint8_t channel) {
  return f.size() == 6 && f[0] == 0x2A && f[1] == channel && f[4] == 0 && f[5] == 0;
}

// Records the packets the trace reports sent.
std::vector<testsupport::Bytes>& TraceSent(icq::TICQClient& client) {
  static std::vector<testsupport::Bytes> sent;
  sent.clear();
  client.OnPktParse = [](icq::TObject*, const void* b, std::uint32_t n, bool incoming) {
    const auto* p = static_cast<const std::uint8_t*>(b);
    if (!incoming) sent.emplace_back(p, p + n);
  };
  return sent;
}

// The goodbye to the login server is queued inside the socket's own data
// event, right before the connection is dropped for the redirect: it still
// reaches the login server, and the trace shows exactly what it received.
TEST_F(SandboxTest, RedirectSaysGoodbyeToTheLoginServer) {
  auto& sent = TraceSent(*client);
  client->Login();
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events);
  const auto frames = RecordedFrames(sandbox->Control("frames 1001 conn=login"));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].at(1), 1);  // the password login
  EXPECT_TRUE(EmptyFrame(frames[1], 4)) << testsupport::Hex(frames[1]);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], frames[0]);
  EXPECT_EQ(sent[1], frames[1]);
}

// Signing off from inside OnLogin, which runs inside the socket's data
// event: the sign-off frame still reaches the session server.
TEST_F(SandboxTest, LogOffFromInsideOnLoginStillSignsOff) {
  auto& sent = TraceSent(*client);
  client->OnLogin = [this](icq::TObject*) {
    events.push_back("login");
    client->LogOff();
  };
  client->Login();
  ASSERT_TRUE(WaitFor("logoff")) << ::testing::PrintToString(events);
  EXPECT_EQ(events, (std::vector<std::string>{"login", "failed", "failed", "logoff"}));
  EXPECT_EQ(sandbox->Control("wait_offline 1001 timeout=10"), "OK");
  const auto frames = RecordedFrames(sandbox->Control("frames 1001 conn=session"));
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(EmptyFrame(frames.back(), 1)) << testsupport::Hex(frames.back());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), frames.back());
}

TEST_F(SandboxTest, SessionClosedByServerAfterLogin) {
  client->Login();
  ASSERT_TRUE(WaitFor("login"));
  events.clear();
  ASSERT_EQ(sandbox->Control("kick 1001"), "OK");
  ASSERT_TRUE(WaitFor("failed"));
  PumpFor(300ms);
  EXPECT_EQ(events, (std::vector<std::string>{"failed"}));
  EXPECT_FALSE(client->LoggedIn());
}

TEST_F(SandboxTest, ServerClosesWithChannelFourOrReset) {
  for (const char* mode : {"flap4", "reset"}) {
    SCOPED_TRACE(mode);
    events.clear();
    client->Login();
    ASSERT_TRUE(WaitFor("login"));
    ASSERT_EQ(sandbox->Control("wait_online 1001 timeout=10"), "OK");
    events.clear();
    ASSERT_EQ(sandbox->Control(std::string("kick 1001 mode=") + mode), "OK");
    ASSERT_TRUE(WaitFor("failed"));
    PumpFor(300ms);
    EXPECT_EQ(events, (std::vector<std::string>{"failed"}));
    EXPECT_FALSE(client->LoggedIn());
  }
}

TEST_F(SandboxTest, BrokenFramesEndTheSession) {
  struct Case {
    const char* name;
    const char* data;
    std::uint32_t text;
  };
  const Case cases[] = {
      {"longer than 8192", "2a0200012001", icq::EM_PKT_TOO_LONG},
      {"bad marker", "2b02000100020000", icq::EM_MALFORMED_PKT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    client->Login();
    ASSERT_TRUE(WaitFor("login"));
    ASSERT_EQ(sandbox->Control("wait_online 1001 timeout=10"), "OK");
    events.clear();
    // A good frame first: the user-offline notice arrives through the socket.
    std::string uin;
    client->OnUserOffline = [&](icq::TObject*, const std::string& u) { uin = u; };
    ASSERT_EQ(sandbox->Control("snac 1001 3 0x0c data=053132333435"), "OK");
    ASSERT_TRUE(platform::Loop().PumpUntil([&] { return !uin.empty(); }, 10s));
    EXPECT_EQ(uin, "12345");
    ASSERT_EQ(sandbox->Control(std::string("raw 1001 data=") + c.data), "OK");
    ASSERT_TRUE(WaitFor("failed"));
    PumpFor(300ms);
    EXPECT_EQ(events, (std::vector<std::string>{Error(icq::ERR_PROTOCOL, c.text), "failed"}));
    EXPECT_FALSE(client->LoggedIn());
    client->SendMsg(kVisitor, "dropped");  // no connection: nothing happens
  }
}

struct ModeCase {
  const char* mode;
  std::vector<std::string> events;
};

TEST_F(SandboxTest, LoginServerRepliesOfEveryKind) {
  const ModeCase cases[] = {
      {"badpass", {Error(icq::ERR_LOGIN, icq::EM_BAD_PASSWORD), "failed"}},
      {"toooften", {Error(icq::ERR_LOGIN, icq::EM_LOGIN_TOO_OFTEN), "failed"}},
      {"malformed", {Error(icq::ERR_PROTOCOL, icq::EM_MALFORMED_LOGIN_PKT), "failed"}},
      {"nocookie", {Error(icq::ERR_PROTOCOL, icq::EM_MALFORMED_LOGIN_PKT), "failed"}},
      {"noport", {Error(icq::ERR_PROTOCOL, icq::EM_MALFORMED_LOGIN_PKT), "failed"}},
      {"zeroport", {Error(icq::ERR_PROTOCOL, icq::EM_MALFORMED_LOGIN_PKT), "failed"}},
      {"prefix8e", {"login"}},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    events.clear();
    ASSERT_EQ(sandbox->Control(std::string("loginreply ") + c.mode), "OK");
    client->Login();
    ASSERT_TRUE(platform::Loop().PumpUntil([&] { return !events.empty(); }, 15s));
    // Whatever else might follow has time to show up.
    PumpFor(300ms);
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(SandboxTest, SilentLoginServerTimesOutOnce) {
  ASSERT_EQ(sandbox->Control("loginreply silent"), "OK");
  client->ConnectionTimeout = 1;
  client->Login();
  ASSERT_TRUE(WaitFor("failed", 5s));
  PumpFor(1500ms);
  EXPECT_EQ(events, (std::vector<std::string>{Error(icq::ERR_CONNTIMEOUT, icq::EM_CONN_TIMEOUT),
                                              "failed"}));
}

// The login server's channel-4 reply: TLV 1 "1001", TLV 5 the address,
// TLV 6 a one-byte cookie; as quoted hex for the control port.
std::string LoginReplyHex(const std::string& address) {
  using testsupport::Bytes;
  Bytes data = testsupport::UnhexBytes("00 01 00 04 31 30 30 31  00 05");
  data.push_back(static_cast<std::uint8_t>(address.size() >> 8));
  data.push_back(static_cast<std::uint8_t>(address.size()));
  data.insert(data.end(), address.begin(), address.end());
  const Bytes cookie = testsupport::UnhexBytes("00 06 00 01 AA");
  data.insert(data.end(), cookie.begin(), cookie.end());
  return "\"" + testsupport::Hex(data) + "\"";
}

// Messages stored while the account was away come when the client asks, and
// it asks only when it has a handler for them; then they are deleted.
TEST_F(SandboxTest, OfflineMessagesAskedForWithAHandler) {
  for (bool handler : {true, false}) {
    SCOPED_TRACE(handler);
    events.clear();
    ASSERT_EQ(sandbox
                  ->Control("queue_offmsg 1001 from=1002 text=\"while away\" "
                            "when=2003-05-17T14:30")
                  .rfind("OK ", 0),
              0u);
    std::vector<std::string> offline;
    client->OnOfflineMsgRecv = nullptr;
    if (handler)
      client->OnOfflineMsgRecv = [&](icq::TObject*, double when, const std::string& msg,
                                     const std::string& uin) {
        // 2003-05-17 is day 37758 after 1899-12-30; 14:30 is 0.604166... of a day.
        EXPECT_NEAR(when, 37758 + 14.5 / 24, 1e-6);
        offline.push_back(uin + ": " + msg);
      };
    client->Login();
    ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events);
    ASSERT_EQ(sandbox->Control("wait_online 1001 timeout=10"), "OK");
    if (handler) {
      ASSERT_TRUE(platform::Loop().PumpUntil([&] { return !offline.empty(); }, 10s));
      EXPECT_EQ(offline, (std::vector<std::string>{"1002: while away"}));
      // The end of the list made the client ask for the deletion.
      EXPECT_TRUE(platform::Loop().PumpUntil(
          [&] { return sandbox->Control("offline_store 1001") == "OK 0"; }, 10s));
      const std::string meta = sandbox->Control("frames 1001 family=0x15");
      EXPECT_EQ(meta.rfind("OK 2 ", 0), 0u) << meta;
    } else {
      PumpFor(500ms);
      EXPECT_EQ(sandbox->Control("frames 1001 family=0x15"), "OK 0");
      EXPECT_EQ(sandbox->Control("offline_store 1001").rfind("OK 1 ", 0), 0u);
    }
    EXPECT_EQ(sandbox->Control("anomalies"), "OK 0 []");
    client->LogOff();
    ASSERT_EQ(sandbox->Control("wait_offline 1001 timeout=10"), "OK");
    ASSERT_EQ(sandbox->Control("clear 1001"), "OK");
  }
}

// A login server whose redirect host would add a request to the proxy's
// CONNECT line: refused as a malformed reply; the proxy sees the login
// server's connection only.
TEST_F(SandboxTest, RedirectHostCannotInjectIntoTheProxyRequest) {
  Proxy proxy = Proxy::Https();
  if (!proxy.ready()) GTEST_SKIP() << proxy.why_not;
  const std::string hostile = "127.0.0.1 HTTP/1.0\r\n\r\nGET /smuggled HTTP/1.0\r\nX-A:" +
                              std::to_string(sandbox->session_port);
  ASSERT_EQ(sandbox->Control("loginreply raw data=" + LoginReplyHex(hostile)), "OK");
  client->ProxyType = icq::P_HTTPS;
  client->ProxyHost = "127.0.0.1";
  client->ProxyPort = proxy.port;
  client->ProxyAuth = true;
  client->ProxyUserID = "operator";
  client->ProxyPass = "proxy-secret";
  client->Login();
  ASSERT_TRUE(WaitFor("failed")) << ::testing::PrintToString(events);
  PumpFor(1s);
  EXPECT_EQ(events, (std::vector<std::string>{Error(icq::ERR_PROTOCOL, icq::EM_MALFORMED_LOGIN_PKT),
                                              "failed"}));
  std::string log;
  for (int i = 0; i < 50; ++i) {
    std::ifstream in(proxy.log_path);
    log.assign(std::istreambuf_iterator<char>(in), {});
    if (log.find("Closed connection") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Request (file descriptor"), 1u) << log;
  EXPECT_EQ(log.find("smuggled"), std::string::npos) << log;
}

// A hostile login server puts the session server's privacy-rights reply and
// a contact notice behind its redirect: they belong to the login connection
// and are not read. The redirect leads to a port that accepts and never
// speaks (the control port), so only the login time-out ends the login.
TEST_F(SandboxTest, FramesBehindTheRedirectAreNotRead) {
  const std::string after =
      "\"2A 02 00 07 00 0A  00 09 00 03 00 00 00 00 00 00 "
      " 2A 02 00 08 00 10  00 03 00 0C 00 00 00 00 00 00 05 31 32 33 34 35\"";
  ASSERT_EQ(sandbox->Control("loginreply raw data=" +
                             LoginReplyHex("127.0.0.1:" + std::to_string(sandbox->control_port)) +
                             " after=" + after),
            "OK");
  client->OnUserOffline = [&](icq::TObject*, const std::string& uin) {
    events.push_back("offline " + uin);
  };
  client->ConnectionTimeout = 1;
  client->Login();
  ASSERT_TRUE(WaitFor("failed", 10s)) << ::testing::PrintToString(events);
  PumpFor(300ms);
  EXPECT_EQ(events, (std::vector<std::string>{Error(icq::ERR_CONNTIMEOUT, icq::EM_CONN_TIMEOUT),
                                              "failed"}));
  EXPECT_FALSE(client->LoggedIn());
}

// A login server that redirects to itself: quickly, it is refused after
// three redirects; slowly, the login time-out ends it on time.
TEST_F(SandboxTest, SelfRedirectingServerIsStopped) {
  struct Case {
    const char* name;
    int delay_ms;
    std::uint8_t timeout;
    std::vector<std::string> events;
    // Login frames the client sent (one password login, then cookie logins):
    // exactly, or at least this many when a time-out ends the run.
    int logins;
  };
  const Case cases[] = {
      {"fast", 0, 0, {Error(icq::ERR_PROTOCOL, icq::EM_MALFORMED_LOGIN_PKT), "failed"}, 4},
      {"slow", 600, 1, {Error(icq::ERR_CONNTIMEOUT, icq::EM_CONN_TIMEOUT), "failed"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    int logins = 0;
    client->OnPktParse = [&](icq::TObject*, const void* b, std::uint32_t n, bool incoming) {
      const auto* p = static_cast<const std::uint8_t*>(b);
      if (!incoming && n > 6 && p[1] == 1) ++logins;
    };
    ASSERT_EQ(sandbox->Control(
                  "loginreply raw count=0 delay_ms=" + std::to_string(c.delay_ms) +
                  " data=" + LoginReplyHex("127.0.0.1:" + std::to_string(sandbox->login_port))),
              "OK");
    client->ConnectionTimeout = c.timeout;
    const auto start = std::chrono::steady_clock::now();
    client->Login();
    ASSERT_TRUE(WaitFor("failed", 10s)) << ::testing::PrintToString(events);
    const auto took = std::chrono::steady_clock::now() - start;
    PumpFor(1500ms);
    EXPECT_EQ(events, c.events);
    if (c.timeout != 0) {
      EXPECT_GE(took, 900ms);
      EXPECT_LT(took, 3s);
    }
    if (c.timeout == 0) {
      EXPECT_EQ(logins, c.logins);
    } else {
      EXPECT_GE(logins, c.logins);  // the time limit outlived a redirect
    }
  }
}

TEST_F(SandboxTest, UnreachableServerFailsTheConnection) {
  client->ICQPort = FreePort();
  client->Login();
  ASSERT_TRUE(WaitFor("failed", 10s));
  EXPECT_EQ(events, (std::vector<std::string>{"failed"}));
}

// --- The HTTP gateway mode: the sandbox's gateway behind a real tinyproxy ---

// One packet the gateway was posted ("SID/SEQ/TYPE/HEX" of GATEWAY_POSTS).
struct GatewayPost {
  std::string sid;
  int seq = 0;
  int type = 0;
  testsupport::Bytes payload;
};

std::vector<GatewayPost> GatewayPosts(const std::string& reply) {
  std::istringstream in(reply);
  std::string ok, item;
  std::size_t n = 0;
  in >> ok >> n;
  EXPECT_EQ(ok, "OK") << reply;
  std::vector<GatewayPost> posts;
  while (in >> item) {
    GatewayPost p;
    std::istringstream fields(item);
    std::string seq, type, hex;
    std::getline(fields, p.sid, '/');
    std::getline(fields, seq, '/');
    std::getline(fields, type, '/');
    std::getline(fields, hex);
    p.seq = std::stoi(seq);
    p.type = std::stoi(type);
    p.payload = testsupport::UnhexBytes(hex);
    posts.push_back(std::move(p));
  }
  EXPECT_EQ(posts.size(), n) << reply;
  return posts;
}

// FLAP frames laid end to end, cut apart by their length fields; empty when
// the bytes are not exactly whole frames.
std::vector<testsupport::Bytes> SplitFrames(const testsupport::Bytes& bytes) {
  std::vector<testsupport::Bytes> frames;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 6 || bytes[at] != 0x2A) return {};
    const std::size_t size = 6 + ((bytes[at + 4] << 8) | bytes[at + 5]);
    if (bytes.size() - at < size) return {};
    frames.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    at += size;
  }
  return frames;
}

bool Contains(const testsupport::Bytes& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class GatewayTest : public SandboxTest {
 protected:
  GatewayTest() { with_gateway = true; }

  void SetUp() override {
    SandboxTest::SetUp();
    ASSERT_NE(sandbox->gateway_port, 0);
    client->ProxyType = icq::P_HTTP;
    client->ProxyHost = "127.0.0.1";
    client->GatewayHelloHost = "127.0.0.1:" + std::to_string(sandbox->gateway_port);
  }

  // Starts tinyproxy, with Basic authentication when a user is given.
  bool UseProxy(const std::string& user = "", const std::string& pass = "") {
    proxy = std::make_unique<Proxy>(Proxy::Https(user, pass));
    client->ProxyPort = proxy->port;
    return proxy->ready();
  }

  std::unique_ptr<Proxy> proxy;
};

TEST_F(GatewayTest, LogsInAndMessagesGoBothWays) {
  if (!UseProxy()) GTEST_SKIP() << proxy->why_not;
  std::vector<std::string> received;
  client->OnMessageRecv = [&](icq::TObject*, const std::string& msg, const std::string& uin) {
    received.push_back(uin + ": " + msg);
  };
  client->Login();
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events) << proxy->Log();

  // Server to client: on the monitor connection.
  ASSERT_EQ(sandbox->Control("msg 1001 from=1002 text=\"through the gateway\""), "OK");
  ASSERT_TRUE(platform::Loop().PumpUntil([&] { return !received.empty(); }, 15s));
  EXPECT_EQ(received, (std::vector<std::string>{"1002: through the gateway"}));

  // Client to server: posted on the data connection.
  MessageReachesVisitor("and back");

  // Two gateway sessions: the login server's, then the session server's
  // after the redirect. Each begins with the login post (type 3, the
  // server's host word-counted and its port BE) numbered 1, and numbers
  // its posts one by one.
  const auto posts = GatewayPosts(sandbox->Control("gateway_posts"));
  std::vector<std::string> sids;
  for (const auto& p : posts)
    if (sids.empty() || sids.back() != p.sid) sids.push_back(p.sid);
  ASSERT_EQ(sids.size(), 2u) << sandbox->Control("gateway_posts");
  for (const auto& sid : sids) {
    EXPECT_EQ(sid.size(), 32u);
    EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos) << sid;
    int last_seq = 0;
    bool first = true;
    for (const auto& p : posts) {
      if (p.sid != sid) continue;
      if (first) {
        const std::uint16_t port = sid == sids[0] ? sandbox->login_port : sandbox->session_port;
        testsupport::Bytes login = testsupport::UnhexBytes("00 09 31 32 37 2E 30 2E 30 2E 31");
        login.push_back(static_cast<std::uint8_t>(port >> 8));
        login.push_back(static_cast<std::uint8_t>(port));
        EXPECT_EQ(p.seq, 1);
        EXPECT_EQ(p.type, 3);
        EXPECT_EQ(testsupport::Hex(p.payload), testsupport::Hex(login));
        first = false;
        last_seq = p.seq;
        continue;
      }
      // Packets of one post share its number; the next post has the next.
      if (p.seq != last_seq) {
        EXPECT_EQ(p.seq, last_seq + 1) << sid;
      }
      last_seq = p.seq;
      EXPECT_EQ(p.type, 5);
      EXPECT_FALSE(SplitFrames(p.payload).empty()) << testsupport::Hex(p.payload);
    }
  }
  EXPECT_EQ(sandbox->Control("anomalies"), "OK 0 []");
}

// Packets sent while a post is outstanding wait for its answer, then go out
// together in the next post under one gateway header.
TEST_F(GatewayTest, PacketsQueuedDuringAPostGoOutTogether) {
  if (!UseProxy()) GTEST_SKIP() << proxy->why_not;
  client->Login();
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events) << proxy->Log();
  // Let the last post of the login be answered and the data connection
  // come up again.
  PumpFor(1s);
  client->SendMsg(kVisitor, "first");
  client->SendMsg(kVisitor, "second");
  client->SendMsg(kVisitor, "third");
  std::vector<GatewayPost> posts;
  ASSERT_TRUE(platform::Loop().PumpUntil(
      [&] {
        posts = GatewayPosts(sandbox->Control("gateway_posts"));
        return !posts.empty() && Contains(posts.back().payload, "third");
      },
      15s));
  const GatewayPost& first = posts[posts.size() - 2];
  const GatewayPost& together = posts.back();
  EXPECT_EQ(first.type, 5);
  ASSERT_EQ(SplitFrames(first.payload).size(), 1u);
  EXPECT_TRUE(Contains(first.payload, "first"));
  // One packet in the post: its header's length covers both frames.
  EXPECT_EQ(together.seq, first.seq + 1);
  EXPECT_NE(posts[posts.size() - 3].seq, together.seq);
  EXPECT_EQ(together.type, 5);
  const auto frames = SplitFrames(together.payload);
  ASSERT_EQ(frames.size(), 2u) << testsupport::Hex(together.payload);
  EXPECT_TRUE(Contains(frames[0], "second"));
  EXPECT_TRUE(Contains(frames[1], "third"));
  EXPECT_EQ(sandbox->Control("anomalies"), "OK 0 []");
}

// The gateway cannot reach the login server: its failure packet fails the
// connection.
TEST_F(GatewayTest, GatewayFailurePacketFailsTheConnection) {
  if (!UseProxy()) GTEST_SKIP() << proxy->why_not;
  client->ICQPort = FreePort();
  client->Login();
  ASSERT_TRUE(WaitFor("failed")) << ::testing::PrintToString(events);
  EXPECT_EQ(events,
            (std::vector<std::string>{Error(icq::ERR_PROXY, icq::EM_HTTP_INIT_FAILED), "failed"}));
  // The failed session is not polled any more.
  PumpFor(300ms);
  EXPECT_EQ(client->Net().MainSocket(), nullptr);
  EXPECT_EQ(client->Net().DataSocket(), nullptr);
}

// The sign-off waits for the data connection: it reaches the session
// server before the connections are dropped.
TEST_F(GatewayTest, LogOffSignsOffAtTheServer) {
  if (!UseProxy()) GTEST_SKIP() << proxy->why_not;
  client->Login();
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events) << proxy->Log();
  ASSERT_EQ(sandbox->Control("clear 1001"), "OK");
  // Right behind a message, so the sign-off has to wait for that post.
  client->SendMsg(kVisitor, "bye");
  client->LogOff();
  EXPECT_EQ(sandbox->Control("wait_offline 1001 timeout=10"), "OK");
  const std::string frames = sandbox->Control("frames 1001 channel=1 conn=session");
  ASSERT_EQ(frames.rfind("OK 1 2a01", 0), 0u) << frames;
  EXPECT_EQ(frames.substr(frames.size() - 4), "0000") << frames;
}

TEST_F(GatewayTest, ProxyWithBasicAuthentication) {
  if (!UseProxy("gwuser", "gw-secret")) GTEST_SKIP() << proxy->why_not;
  client->ProxyAuth = true;
  client->ProxyUserID = "gwuser";
  client->ProxyPass = "gw-secret";
  client->Login();
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events) << proxy->Log();
  MessageReachesVisitor("authenticated");
}

TEST_F(GatewayTest, ProxyRefusesAWrongPassword) {
  if (!UseProxy("gwuser", "gw-secret")) GTEST_SKIP() << proxy->why_not;
  client->ProxyAuth = true;
  client->ProxyUserID = "gwuser";
  client->ProxyPass = "wrong";
  client->Login();
  ASSERT_TRUE(WaitFor("failed")) << ::testing::PrintToString(events);
  ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
  // The proxy's status follows the catalogue text (tinyproxy answers 401).
  EXPECT_EQ(events[0], Error(icq::ERR_SOCKET, icq::EM_HTTP_BAD_STATUS) + "401 Unauthorized");
  EXPECT_EQ(events[1], "failed");
}

}  // namespace

// The sandbox sends the direct-connection block before the external
// address, after it, or alone; after each a peer that signed on with its
// cookie connects directly, and its message is answered through the server.
TEST_F(SandboxTest, PeerConnectsDirectlyAfterEachPresenceOrder) {
  client->SetContactList({"1002"});
  client->OnMessageRecv = [this](icq::TObject*, const std::string& msg, const std::string& uin) {
    events.push_back("message " + msg + " from " + uin);
    client->SendMsg(kVisitor, "got " + msg);
  };
  client->Login();
  ASSERT_TRUE(WaitFor("login")) << ::testing::PrintToString(events);
  ASSERT_NE(client->DirectControl(), nullptr);
  const std::string warning = Error(icq::ERR_WARNING, icq::EM_DC_PROXY_TYPE);
  for (const char* order : {"dc-ext", "ext-dc", "dc-only"}) {
    SCOPED_TRACE(order);
    ASSERT_EQ(sandbox->Control(std::string("DCORDER ") + order), "OK");
    events.clear();
    TempDir dir;
    ChildProcess visitor(
        {"python3", std::string(PARROTINE_SANDBOX_DIR) + "/dc_visitor.py", "--server",
         "127.0.0.1:" + std::to_string(sandbox->login_port), "--uin", "1002", "--password",
         "secret2", "--to", "1001", "--cookie", "0x5A6B7C8D", "--send", std::string("911 ") + order,
         "--expect-messages", "1", "--timeout", "15"},
        dir.path() + "/out", dir.path() + "/err");
    int code = -1;
    platform::Loop().PumpUntil(
        [&] {
          code = visitor.Wait(0ms);
          return !visitor.running();
        },
        40s);
    EXPECT_EQ(code, 0) << dir.Read("err");
    EXPECT_NE(dir.Read("out").find(std::string("1001: got 911 ") + order), std::string::npos)
        << dir.Read("out");
    std::vector<std::string> expected;
    // With the address first, the step it triggers sees no connection type yet.
    if (std::string(order) == "ext-dc") expected.push_back(warning);
    expected.push_back(std::string("message 911 ") + order + " from 1002");
    EXPECT_EQ(events, expected);
  }
}

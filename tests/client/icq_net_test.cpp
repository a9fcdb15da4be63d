// FLAP reassembly of the server connection, fed with chunks of bytes.

#include "icq/client/icq_net.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "sock/sock_test_support.h"
#include "support/hex.h"
#include "support/ports.h"
#include "support/pump.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::UnhexBytes;

struct Recorder {
  explicit Recorder(TICQNet& net) {
    net.OnHandlePacket = [this](const TFlapFrame& f) {
      log.push_back("frame " + std::to_string(f.Header.Channel) + " " +
                    std::to_string(f.Header.Sequence) + " " +
                    Hex(Bytes(f.Data, f.Data + f.Header.Length)));
      EXPECT_EQ(f.Header.Marker, 0x2A);
    };
    net.OnPktParse = [this, &net](TObject* s, const void* b, std::uint32_t n, bool in) {
      EXPECT_EQ(s, static_cast<TObject*>(&net));
      const auto* p = static_cast<const std::uint8_t*>(b);
      log.push_back(std::string(in ? "in " : "out ") + std::to_string(n) + " " +
                    Hex(Bytes(p, p + std::min<std::uint32_t>(n, 8))));
    };
    net.OnError = [this](TObject*, TErrorType t, const std::string& m) {
      log.push_back("error " + std::to_string(static_cast<int>(t)) + " " + m);
    };
    net.OnDisconnect = [this](TObject*) { log.push_back("disconnect"); };
    net.OnConnectError = [this](TObject*) { log.push_back("connecterror"); };
  }
  std::vector<std::string> log;
};

void Feed(TICQNet& net, const Bytes& b) {
  net.ParseFlapStream(b.data(), static_cast<std::uint32_t>(b.size()));
}

TEST(ICQNet, FrameDeliveredOneBytePerChunkAfterItsLastByte) {
  TICQNet net;
  Recorder r(net);
  const Bytes frame = UnhexBytes("2A 02 01 02 00 03 AA BB CC");
  for (std::size_t i = 0; i < frame.size(); ++i) {
    EXPECT_TRUE(r.log.empty()) << i;
    Feed(net, Bytes{frame[i]});
  }
  EXPECT_EQ(r.log,
            (std::vector<std::string>{"in 9 2A 02 01 02 00 03 AA BB", "frame 2 258 AA BB CC"}));
}

TEST(ICQNet, SeveralFramesInOneChunkInOrderAndSplitAcrossChunks) {
  TICQNet net;
  Recorder r(net);
  Feed(net, UnhexBytes("2A 01 00 01 00 01 11  2A 04 00 02 00 00  2A 02 00 03 00 02 22"));
  Feed(net, UnhexBytes("33  2A 01"));
  Feed(net, UnhexBytes("00 04 00 00"));
  EXPECT_EQ(r.log, (std::vector<std::string>{"in 7 2A 01 00 01 00 01 11", "frame 1 1 11",
                                             "in 6 2A 04 00 02 00 00", "frame 4 2 ",
                                             "in 8 2A 02 00 03 00 02 22 33", "frame 2 3 22 33",
                                             "in 6 2A 01 00 04 00 00", "frame 1 4 "}));
}

// The same stream cut at every size gives the same frames: frames read
// where they lie in a chunk and frames collected across chunks alike,
// including a header cut in two and a frame that ends a chunk exactly.
TEST(ICQNet, EveryChunkingGivesTheSameFrames) {
  const Bytes stream = UnhexBytes(
      "2A 02 00 01 00 03 A1 A2 A3  2A 05 00 02 00 00  2A 02 00 03 00 01 B1"
      "2A 02 00 04 00 05 C1 C2 C3 C4 C5  2A 01 00 05 00 02 D1 D2");
  const std::vector<std::string> expected = {
      "in 9 2A 02 00 01 00 03 A1 A2",  "frame 2 1 A1 A2 A3",
      "in 6 2A 05 00 02 00 00",        "frame 5 2 ",
      "in 7 2A 02 00 03 00 01 B1",     "frame 2 3 B1",
      "in 11 2A 02 00 04 00 05 C1 C2", "frame 2 4 C1 C2 C3 C4 C5",
      "in 8 2A 01 00 05 00 02 D1 D2",  "frame 1 5 D1 D2"};
  for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("chunks of " + std::to_string(cut));
    TICQNet net;
    Recorder r(net);
    for (std::size_t at = 0; at < stream.size(); at += cut)
      Feed(net, Bytes(stream.begin() + static_cast<long>(at),
                      stream.begin() + static_cast<long>(std::min(at + cut, stream.size()))));
    EXPECT_EQ(r.log, expected);
  }
}

TEST(ICQNet, LargestFrameAcceptedOneMoreRefusedAtSixthByte) {
  TICQNet net;
  Recorder r(net);
  Bytes big = UnhexBytes("2A 02 00 09 20 00");
  big.resize(6 + 8192, 0x5A);
  Feed(net, big);
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0], "in 8198 2A 02 00 09 20 00 5A 5A");

  r.log.clear();
  Feed(net, UnhexBytes("2A 02 00 0A 20 01"));
  EXPECT_EQ(r.log, (std::vector<std::string>{"error 4 " + ICQLanguageText(LANG_EN, EM_PKT_TOO_LONG),
                                             "connecterror"}));
  // Bytes fed after the error start a new frame: no overflow, no frame
  // from the junk, only more refusals.
  r.log.clear();
  Bytes junk(20000, 0x5A);
  Feed(net, junk);
  ASSERT_FALSE(r.log.empty());
  for (const std::string& entry : r.log)
    EXPECT_TRUE(entry.rfind("error 4 ", 0) == 0 || entry == "connecterror") << entry;
  r.log.clear();
  Feed(net, UnhexBytes("2A 01 00 07 00 01 09"));
  EXPECT_EQ(r.log, (std::vector<std::string>{"in 7 2A 01 00 07 00 01 09", "frame 1 7 09"}));
}

TEST(ICQNet, TooLongStopsTheChunk) {
  TICQNet net;
  Recorder r(net);
  Feed(net, UnhexBytes("2A 02 00 0A FF FF  2A 01 00 01 00 00"));
  EXPECT_EQ(r.log, (std::vector<std::string>{"error 4 " + ICQLanguageText(LANG_EN, EM_PKT_TOO_LONG),
                                             "connecterror"}));
}

TEST(ICQNet, BadMarkerReportedWhenFrameIsComplete) {
  TICQNet net;
  net.ErrorLanguage = LANG_DE;
  Recorder r(net);
  Feed(net, UnhexBytes("2B 02 00 01 00 02 AA"));
  EXPECT_TRUE(r.log.empty());
  Feed(net, UnhexBytes("BB  2A 01 00 02 00 00"));  // the frame after it is not read
  EXPECT_EQ(r.log, (std::vector<std::string>{
                       "error 4 " + ICQLanguageText(LANG_DE, EM_MALFORMED_PKT), "connecterror"}));
}

TEST(ICQNet, StreamErrorEndsTheConnectionWithoutDisconnectCallback) {
  TICQNet net;
  Recorder r(net);
  Feed(net, UnhexBytes("00 00 00 00 00 00"));
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0].rfind("error 4 ", 0), 0u);
  EXPECT_EQ(r.log[1], "connecterror");
}

TEST(ICQNet, SendWithoutSocketIsDroppedWithoutTrace) {
  TICQNet net;
  Recorder r(net);
  const Bytes pkt = UnhexBytes("2A 01 00 00 00 00");
  net.SendData(pkt.data(), 6);
  EXPECT_TRUE(r.log.empty());
  net.Disconnect();
  EXPECT_EQ(r.log, (std::vector<std::string>{"disconnect"}));
}

// After the connection failed, the socket is kept but carries nothing more:
// a packet handed to it is dropped, and the trace does not report it sent.
TEST(ICQNet, SendOnAFailedConnectionIsNotTraced) {
  TICQNet net;
  Recorder r(net);
  net.Host = "127.0.0.1";
  net.Port = 1;  // nothing listens
  net.Connect();
  ASSERT_TRUE(platform::Loop().PumpUntil([&] { return !r.log.empty(); }, std::chrono::seconds(5)));
  ASSERT_EQ(r.log, (std::vector<std::string>{"connecterror"}));
  ASSERT_NE(net.MainSocket(), nullptr);
  const Bytes pkt = UnhexBytes("2A 01 00 07 00 00");
  net.SendData(pkt.data(), 6);
  EXPECT_EQ(r.log, (std::vector<std::string>{"connecterror"}));
  net.ReleaseSockets();
}

// The component follows a redirect or drops the connection from inside the
// frame callback: the rest of that chunk came from the old connection and is
// not dispatched; the next chunk is read as usual.
TEST(ICQNet, ChunkEndsWhenTheCallbackReplacesTheConnection) {
  struct Case {
    const char* name;
    void (*action)(TICQNet&);
    std::vector<int> channels;
  };
  const Case cases[] = {
      {"connect", [](TICQNet& n) { n.Connect(); }, {4, 1}},
      {"disconnect", [](TICQNet& n) { n.Disconnect(); }, {4, 1}},
      {"keep", [](TICQNet&) {}, {4, 2, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TICQNet net;
    net.Host = "127.0.0.1";
    net.Port = 1;  // nothing listens: the outcome arrives later as an event
    bool failed = false;
    net.OnConnectError = [&](TObject*) { failed = true; };
    std::vector<int> channels;
    net.OnHandlePacket = [&](const TFlapFrame& f) {
      channels.push_back(f.Header.Channel);
      if (f.Header.Channel == 4) c.action(net);
    };
    // The close frame with two more frames behind it, then the next chunk.
    Feed(net, UnhexBytes("2A 04 00 01 00 00  2A 02 00 02 00 01 07  2A 03 00 03 00 00"));
    Feed(net, UnhexBytes("2A 01 00 05 00 01 09"));
    EXPECT_EQ(channels, c.channels);
    if (c.action == cases[0].action) {
      EXPECT_TRUE(platform::Loop().PumpUntil([&] { return failed; }, std::chrono::seconds(5)));
    }
    net.ReleaseSockets();
  }
}

// --- Gateway mode ------------------------------------------------------------

// A hello reply: session id 01..10, host "gw.test", port 8016 (LE 50 1F).
constexpr char kHelloReply[] =
    "00 25 04 43 00 02 00 00 00 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 "
    "00 07 67 77 2E 74 65 73 74 50 1F ";
// Data packets, each carrying FLAP bytes after the 14-byte header.
constexpr char kDataFrame1[] = "00 14 04 43 00 05 00 00 00 00 00 00 00 01 2A 02 00 01 00 02 AA BB ";
constexpr char kDataFrame2[] = "00 13 04 43 00 05 00 00 00 00 00 00 00 01 2A 02 00 02 00 01 CC ";

std::string ErrorLine(TErrorType type, std::uint32_t id, const std::string& detail = "") {
  return "error " + std::to_string(static_cast<int>(type)) + " " + ICQLanguageText(LANG_EN, id) +
         detail;
}

// A net in gateway mode whose sockets would go to a proxy nobody runs.
struct GatewayNet {
  GatewayNet() : r(net) {
    net.ProxyType = P_HTTP;
    net.ProxyHost = "127.0.0.1";
    net.ProxyPort = testsupport::FreePort();
  }
  void Body(const std::string& hex) {
    const Bytes body = UnhexBytes(hex);
    net.ParseGatewayResponse(body.data(), static_cast<std::uint32_t>(body.size()));
  }
  TICQNet net;
  Recorder r;
};

TEST(ICQNetGateway, HelloReplyOpensTheSession) {
  GatewayNet g;
  g.Body(kHelloReply);
  EXPECT_EQ(g.net.SessionId(), "0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(g.net.GatewayHost(), "gw.test");
  EXPECT_EQ(g.net.GatewayPort(), 8016);
  EXPECT_EQ(g.net.GatewaySeq(), 0);
  EXPECT_NE(g.net.DataSocket(), nullptr);  // the data connection is on its way
  EXPECT_TRUE(g.r.log.empty()) << ::testing::PrintToString(g.r.log);
}

TEST(ICQNetGateway, ResponseBodiesCutIntoPackets) {
  const std::string frame1[] = {"in 8 2A 02 00 01 00 02 AA BB", "frame 2 1 AA BB"};
  const std::string frame2[] = {"in 7 2A 02 00 02 00 01 CC", "frame 2 2 CC"};
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> log;
  } cases[] = {
      {"one data packet", kDataFrame1, {frame1[0], frame1[1]}},
      {"several packets in one body",
       std::string(kDataFrame2) + kDataFrame1 +
           // two frames in one packet
           "00 1B 04 43 00 05 00 00 00 00 00 00 00 01 2A 02 00 01 00 02 AA BB 2A 02 00 02 00 01 CC",
       {frame2[0], frame2[1], frame1[0], frame1[1], frame1[0], frame1[1], frame2[0], frame2[1]}},
      {"a frame split over two packets",
       "00 11 04 43 00 05 00 00 00 00 00 00 00 01 2A 02 00 01 00 "
       "00 0F 04 43 00 05 00 00 00 00 00 00 00 01 02 AA BB",
       {frame1[0], frame1[1]}},
      {"type 5 with no data delivers nothing",
       std::string("00 0C 04 43 00 05 00 00 00 00 00 00 00 01 ") + kDataFrame2,
       {frame2[0], frame2[1]}},
      {"length 11 ends the body",
       std::string("00 0B 04 43 00 05 00 00 00 00 00 00 00 ") + kDataFrame1,
       {}},
      {"length 0 ends the body", std::string("00 00 ") + kDataFrame1, {}},
      {"a packet running past the body ends it",
       std::string(kDataFrame1) + "00 14 04 43 00 05 00 00 00 00 00 00 00 01 2A 02 00 02 00 02 AA",
       {frame1[0], frame1[1]}},
      {"a lone length byte at the end", std::string(kDataFrame1) + "00", {frame1[0], frame1[1]}},
      {"unknown types are stepped over",
       std::string("00 0C 04 43 00 04 00 00 00 00 00 00 00 01 "
                   "00 0E 04 43 01 02 00 00 00 00 00 00 00 01 EE EE ") +
           kDataFrame2,
       {frame2[0], frame2[1]}},
      {"a failure packet ends the session and the body",
       std::string(kDataFrame2) + "00 0C 04 43 00 07 00 00 00 00 00 00 00 01 " + kDataFrame1,
       {frame2[0], frame2[1], ErrorLine(ERR_PROXY, EM_HTTP_INIT_FAILED), "connecterror"}},
      {"a broken frame ends the session and the body",
       std::string("00 12 04 43 00 05 00 00 00 00 00 00 00 01 2B 02 00 01 00 00 ") + kDataFrame1,
       {ErrorLine(ERR_PROTOCOL, EM_MALFORMED_PKT), "connecterror"}},
      {"a hello reply whose host would break the request line",
       "00 24 04 43 00 02 00 00 00 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 "
       "00 06 67 77 0D 0A 41 42 50 1F" +
           std::string(kDataFrame1),
       {ErrorLine(ERR_PROXY, EM_HTTP_INIT_FAILED), "connecterror"}},
  };
  for (const auto& c : cases) {
    GatewayNet g;
    g.Body(c.body);
    EXPECT_EQ(g.r.log, c.log) << c.name;
  }
}

TEST(ICQNetGateway, PacketLengthsFrom12To8192) {
  // 8192: a FLAP frame of 8174 data bytes fills the packet and is delivered.
  Bytes largest = UnhexBytes("20 00 04 43 00 05 00 00 00 00 00 00 00 01 2A 02 00 05 1F EE");
  largest.resize(2 + 8192, 0x5A);
  // 8193, wholly present, with room for the same frame and one byte more.
  Bytes too_long = UnhexBytes("20 01 04 43 00 05 00 00 00 00 00 00 00 01 2A 02 00 05 1F EE");
  too_long.resize(2 + 8193, 0x5A);
  for (const auto& [body, delivered] : {std::pair{largest, true}, std::pair{too_long, false}}) {
    GatewayNet g;
    g.net.ParseGatewayResponse(body.data(), static_cast<std::uint32_t>(body.size()));
    if (!delivered) {
      EXPECT_TRUE(g.r.log.empty()) << g.r.log.front();
      continue;
    }
    ASSERT_EQ(g.r.log.size(), 2u);
    EXPECT_EQ(g.r.log[0], "in 8180 2A 02 00 05 1F EE 5A 5A");
    EXPECT_EQ(g.r.log[1], "frame 2 5 " + Hex(Bytes(8174, 0x5A)));
  }
}

// A gateway that leaves posts unanswered cannot make the queue grow without
// end: past the limit the session ends as a failed send.
TEST(ICQNetGateway, QueueWaitingForAPostIsBounded) {
  GatewayNet g;
  g.net.SendQueueLimit = 16;
  const Bytes pkt = UnhexBytes("2A 02 00 01 00 02 AA BB");
  g.net.SendData(pkt.data(), 8);
  g.net.SendData(pkt.data(), 8);
  EXPECT_EQ(g.r.log, (std::vector<std::string>{"out 8 2A 02 00 01 00 02 AA BB",
                                               "out 8 2A 02 00 01 00 02 AA BB"}));
  g.net.SendData(pkt.data(), 1);
  EXPECT_EQ(g.r.log, (std::vector<std::string>{
                         "out 8 2A 02 00 01 00 02 AA BB", "out 8 2A 02 00 01 00 02 AA BB",
                         ErrorLine(ERR_SOCKET, EM_SEND_FAILED), "connecterror"}));
}

// The hello request as the proxy receives it, and the proxy's refusals.
TEST(ICQNetGateway, HelloThroughAScriptedProxy) {
  const std::string hello =
      "GET http://gw.test:8080/hello HTTP/1.0\r\n"
      "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
      "Proxy-Authorization: Basic dTpw\r\n"
      "cache-control: no-store, no-cache\r\n"
      "host: gw.test:8080\r\n"
      "connection: close\r\n"
      "pragma: no-cache\r\n\r\n";
  const struct {
    const char* name;
    std::string response;
    std::vector<std::string> log;
  } cases[] = {
      {"status 404",
       "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       {ErrorLine(ERR_SOCKET, EM_HTTP_BAD_STATUS, "404 Not Found"), "connecterror"}},
      {"a body too big to hold",
       "HTTP/1.0 200 OK\r\nContent-Length: 65500\r\n\r\n",
       {ErrorLine(ERR_SOCKET, EM_HTTP_BUFFER_OVERFLOW), "connecterror"}},
      {"a failure packet",
       "HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\n" +
           testsupport::Unhex("00 0C 04 43 00 07 00 00 00 00 00 00 00 01"),
       {ErrorLine(ERR_PROXY, EM_HTTP_INIT_FAILED), "connecterror"}},
  };
  for (const auto& c : cases) {
    using socktest::ScriptedPeer;
    ScriptedPeer proxy({ScriptedPeer::ExpectText(hello), ScriptedPeer::SendText(c.response),
                        ScriptedPeer::Pause(200), ScriptedPeer::Close()});
    TICQNet net;
    Recorder r(net);
    net.ProxyType = P_HTTP;
    net.ProxyHost = "127.0.0.1";
    net.ProxyPort = proxy.port();
    net.ProxyAuth = true;
    net.ProxyUserID = "u";
    net.ProxyPass = "p";
    net.GatewayHelloHost = "gw.test:8080";
    net.Connect();
    EXPECT_TRUE(testsupport::Pump([&] { return r.log.size() >= 2; }, 10s)) << c.name;
    testsupport::PumpFor(100ms);  // nothing more follows
    EXPECT_EQ(r.log, c.log) << c.name;
    EXPECT_EQ(proxy.Finish(), "") << c.name;
  }
}

// An HTTP proxy with the gateway behind it, on 127.0.0.1: every connection
// carries one request, which the test's handler answers. A connection that
// sends nothing for `idle_close` is closed, as proxies close idle clients.
class FakeGateway {
 public:
  struct Answer {
    enum Kind { kRespond, kHold, kClose } kind;
    std::string response;  // kRespond: sent, then the connection closes
  };
  static Answer Respond(const std::string& body) {
    return {Answer::kRespond, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\n\r\n" + body};
  }
  static Answer Hold() { return {Answer::kHold, ""}; }
  static Answer Close() { return {Answer::kClose, ""}; }
  using Handler = std::function<Answer(const std::string& request)>;

  FakeGateway(Handler handler, std::chrono::milliseconds idle_close)
      : handler_(std::move(handler)), idle_close_(idle_close) {
    accept_ = std::thread([this] {
      while (!stop_) {
        const int fd = listener_.Accept(20ms);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        fds_.push_back(fd);
        serving_.emplace_back([this, fd] { Serve(fd); });
      }
    });
  }
  ~FakeGateway() {
    stop_ = true;
    accept_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : serving_) t.join();
    for (int fd : fds_) close(fd);
  }
  std::uint16_t port() const { return listener_.port(); }
  // Each request whole (head and body), in arrival order.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::size_t CountStartingWith(const std::string& start) const {
    std::size_t n = 0;
    for (const auto& r : Requests()) n += r.compare(0, start.size(), start) == 0;
    return n;
  }
  int idle_closed() const { return idle_closed_; }

 private:
  void Serve(int fd) {
    using socktest::ReadExactly;
    std::string request = ReadExactly(fd, 1, idle_close_);
    if (request.empty()) {
      ++idle_closed_;
      shutdown(fd, SHUT_RDWR);
      return;
    }
    while (request.size() < 65536 && request.find("\r\n\r\n") == std::string::npos) {
      const std::string byte = ReadExactly(fd, 1);
      if (byte.empty()) return;
      request += byte;
    }
    const std::size_t length_at = request.find("content-length: ");
    if (length_at != std::string::npos)
      request += ReadExactly(fd, std::stoul(request.substr(length_at + 16)));
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    }
    const Answer answer = handler_(request);
    if (answer.kind == Answer::kRespond) socktest::WriteAll(fd, answer.response);
    if (answer.kind == Answer::kHold) ReadExactly(fd, 1, 60s);  // until either side ends it
    shutdown(fd, SHUT_RDWR);
  }

  Handler handler_;
  std::chrono::milliseconds idle_close_;
  socktest::Listener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> idle_closed_{0};
  mutable std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> serving_;
  std::vector<std::string> requests_;
  std::thread accept_;
};

bool IsHello(const std::string& request) { return request.find("/hello ") != std::string::npos; }
bool IsMonitor(const std::string& request) {
  return request.find("/monitor?") != std::string::npos;
}

// A net through the fake gateway, logging in to login.test:5190.
struct GatewayThrough {
  explicit GatewayThrough(const FakeGateway& gateway) : r(net) {
    net.ProxyType = P_HTTP;
    net.ProxyHost = "127.0.0.1";
    net.ProxyPort = gateway.port();
    net.GatewayHelloHost = "hello.test";
    net.Host = "login.test";
    net.Port = 5190;
  }
  TICQNet net;
  Recorder r;
};

constexpr char kDataPost[] = "POST http://gw.test/data?sid=0102030405060708090a0b0c0d0e0f10&seq=";
constexpr char kPostHead[] =
    " HTTP/1.0\r\n"
    "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
    "content-length: 22\r\n"
    "cache-control: no-store, no-cache\r\n"
    "host: gw.test\r\n"
    "connection: close\r\n"
    "pragma: no-cache\r\n\r\n";

// The proxy closes the data connection left idle after the login post: the
// session goes on, and the next packet is posted on a new connection.
TEST(ICQNetGateway, IdleDataConnectionClosedByTheProxy) {
  FakeGateway gateway(
      [](const std::string& request) {
        if (IsHello(request)) return FakeGateway::Respond(testsupport::Unhex(kHelloReply));
        if (IsMonitor(request)) return FakeGateway::Hold();
        return FakeGateway::Respond("");
      },
      300ms);
  GatewayThrough g(gateway);
  g.net.Connect();
  ASSERT_TRUE(testsupport::Pump([&] { return gateway.idle_closed() >= 1; }, 10s));
  testsupport::PumpFor(300ms);
  EXPECT_TRUE(g.r.log.empty()) << ::testing::PrintToString(g.r.log);
  EXPECT_NE(g.net.MainSocket(), nullptr);               // the monitor still waits
  EXPECT_EQ(gateway.CountStartingWith(kDataPost), 1u);  // the login post only

  const Bytes pkt = UnhexBytes("2A 02 00 01 00 02 AA BB");
  g.net.SendData(pkt.data(), static_cast<std::uint32_t>(pkt.size()));
  ASSERT_TRUE(testsupport::Pump([&] { return gateway.CountStartingWith(kDataPost) == 2; }, 10s));
  EXPECT_EQ(gateway.Requests().back(),
            std::string(kDataPost) + "2" + kPostHead +
                testsupport::Unhex("00 14 04 43 00 05 00 00 00 00 00 00 00 01 "
                                   "2A 02 00 01 00 02 AA BB"));
  EXPECT_EQ(g.r.log, (std::vector<std::string>{"out 8 2A 02 00 01 00 02 AA BB"}));
}

// A data connection closed before its post is answered still ends the
// session.
TEST(ICQNetGateway, DataConnectionClosedDuringAPostEndsTheSession) {
  FakeGateway gateway(
      [](const std::string& request) {
        if (IsHello(request)) return FakeGateway::Respond(testsupport::Unhex(kHelloReply));
        if (IsMonitor(request)) return FakeGateway::Hold();
        return FakeGateway::Close();
      },
      10s);
  GatewayThrough g(gateway);
  g.net.Connect();
  ASSERT_TRUE(testsupport::Pump([&] { return !g.r.log.empty(); }, 10s));
  testsupport::PumpFor(200ms);
  EXPECT_EQ(g.r.log, (std::vector<std::string>{"disconnect"}));
  EXPECT_EQ(g.net.MainSocket(), nullptr);
  EXPECT_EQ(gateway.CountStartingWith(kDataPost), 1u);
}

// Once the monitor connection is closed the session is over: a packet sent
// afterwards does not bring back the idle data connection dropped before.
TEST(ICQNetGateway, NoDataConnectionAfterTheSessionEnded) {
  FakeGateway gateway(
      [](const std::string& request) {
        if (IsHello(request)) return FakeGateway::Respond(testsupport::Unhex(kHelloReply));
        if (IsMonitor(request)) {
          std::this_thread::sleep_for(1s);  // past the data connection's idle close
          return FakeGateway::Close();
        }
        return FakeGateway::Respond("");
      },
      300ms);
  GatewayThrough g(gateway);
  g.net.Connect();
  ASSERT_TRUE(testsupport::Pump([&] { return !g.r.log.empty(); }, 10s));
  EXPECT_EQ(gateway.idle_closed(), 1);
  EXPECT_EQ(g.r.log, (std::vector<std::string>{"disconnect"}));

  const Bytes pkt = UnhexBytes("2A 02 00 01 00 02 AA BB");
  g.net.SendData(pkt.data(), static_cast<std::uint32_t>(pkt.size()));
  testsupport::PumpFor(500ms);
  EXPECT_EQ(g.net.DataSocket(), nullptr);
  EXPECT_EQ(gateway.CountStartingWith(kDataPost), 1u);  // the login post only
}

// A gateway answering every monitor at once with nothing in it: the next
// monitor waits instead of following at once, and no delayed monitor
// outlives the session.
TEST(ICQNetGateway, EmptyMonitorsAnsweredAtOnceAreSpacedOut) {
  FakeGateway gateway(
      [](const std::string& request) {
        if (IsHello(request)) return FakeGateway::Respond(testsupport::Unhex(kHelloReply));
        if (IsMonitor(request)) return FakeGateway::Respond("");
        return FakeGateway::Respond("");
      },
      10s);
  const auto monitors = [&] { return gateway.CountStartingWith("GET http://gw.test/monitor?"); };
  GatewayThrough g(gateway);
  g.net.Connect();
  testsupport::PumpFor(3s);
  EXPECT_GE(monitors(), 2u);  // still polled
  EXPECT_LE(monitors(), 8u);
  EXPECT_TRUE(g.r.log.empty()) << ::testing::PrintToString(g.r.log);

  g.net.Disconnect();
  const std::size_t after_end = monitors();
  testsupport::PumpFor(1500ms);
  EXPECT_EQ(monitors(), after_end);
  EXPECT_EQ(g.net.MainSocket(), nullptr);
}

// Monitors answered at once with server data are followed at once: eight
// answers take well under the time eight delays would.
TEST(ICQNetGateway, MonitorsWithDataFollowAtOnce) {
  std::atomic<int> answered{0};
  FakeGateway gateway(
      [&](const std::string& request) {
        if (IsHello(request)) return FakeGateway::Respond(testsupport::Unhex(kHelloReply));
        if (!IsMonitor(request)) return FakeGateway::Respond("");
        if (answered >= 8) return FakeGateway::Hold();
        ++answered;
        return FakeGateway::Respond(testsupport::Unhex(kDataFrame1));
      },
      10s);
  GatewayThrough g(gateway);
  std::size_t frames = 0;
  g.net.OnHandlePacket = [&](const TFlapFrame&) { ++frames; };
  const auto start = std::chrono::steady_clock::now();
  g.net.Connect();
  ASSERT_TRUE(testsupport::Pump([&] { return frames == 8; }, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

}  // namespace
}  // namespace icq

// FLAP reassembly of the server connection, fed with chunks of bytes.

#include "icq/client/icq_net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "support/hex.h"

namespace icq {
namespace {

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

TEST(ICQNet, GatewayModeNotAvailableIsReported) {
  TICQNet net;
  Recorder r(net);
  net.ProxyType = P_HTTP;
  net.Connect();
  EXPECT_EQ(r.log,
            (std::vector<std::string>{"error 3 " + ICQLanguageText(LANG_EN, EM_HTTP_INIT_FAILED),
                                      "connecterror"}));
  EXPECT_EQ(net.MainSocket(), nullptr);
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

}  // namespace
}  // namespace icq

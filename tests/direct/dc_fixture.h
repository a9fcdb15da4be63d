#pragma once
// A direct connection manager for UIN 1001 that knows peer 1002 (cookie
// 0x11223344), with its errors and relayed packets recorded, and raw
// loopback connections to its listening port.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "icq/direct/dc_manager.h"
#include "sock/sock_test_support.h"
#include "support/hex.h"
#include "support/ports.h"
#include "support/pump.h"

namespace dctest {

using namespace std::chrono_literals;
using socktest::ReadPumping;
using socktest::WriteAll;
using testsupport::Bytes;
using testsupport::ConnectLoopback;
using testsupport::Hex;
using testsupport::Pump;
using testsupport::PumpFor;
using testsupport::Unhex;

constexpr std::uint32_t kOwnUIN = 1001;
constexpr std::uint32_t kPeerUIN = 1002;
constexpr std::uint32_t kCookie = 0x11223344;

// Peer 1002's init: cookie 11 22 33 44 (BE), to 1001, port 0x1F40 twice,
// addresses 127.0.0.1, connection type 4; behind its length prefix.
constexpr char kPeerInit[] =
    "30 00 FF 08 00 2B 00 E9 03 00 00 00 00 40 1F 00 00 EA 03 00 00 7F 00 00 01 7F 00 00 01 04 "
    "40 1F 00 00 11 22 33 44 50 00 00 00 03 00 00 00 00 00 00 00";
constexpr char kInitAck[] = "04 00 01 00 00 00";
// The peer's second-stage init (it opened the connection), and ours.
constexpr char kPeerInit2[] =
    "21 00 03 0A 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "01 00 04 00";
constexpr char kOwnInit2[] =
    "21 00 03 0A 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 04 00 00 00 00 00 "
    "00 00 00 00";

inline std::string LE32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", v & 0xFF, (v >> 8) & 0xFF,
                (v >> 16) & 0xFF, v >> 24);
  return text;
}

// Our init to 1002, with the manager's port and address filled in.
inline std::string OwnInit(const icq::TicqDCM& dc) {
  const auto* ext = reinterpret_cast<const std::uint8_t*>(&dc.OwnInfo.ExternalIP);
  char ip[16];
  std::snprintf(ip, sizeof ip, "%02X %02X %02X %02X", ext[0], ext[1], ext[2], ext[3]);
  return "30 00 FF 08 00 2B 00 EA 03 00 00 00 00 " + LE32(dc.ListenPort) + " E9 03 00 00 " + ip +
         " " + ip + " 04 " + LE32(dc.ListenPort) +
         " 11 22 33 44 50 00 00 00 03 00 00 00 00 00 00 00";
}

class DirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dc = std::make_unique<icq::TicqDCM>(kOwnUIN);
    ASSERT_NE(dc->ListenPort, 0);
    dc->OnDCError = [this](icq::TObject* s, icq::TErrorType t, const std::string& m) {
      errors.push_back(std::to_string(static_cast<int>(t)) + " " + m);
      senders.push_back(s);
    };
    dc->OnDCPacket = [this](icq::TMySocket*, std::uint32_t uin, icq::TPktBuffer& pkt,
                            std::uint16_t len) {
      packets.push_back({uin, len, Bytes(pkt.Data, pkt.Data + std::min<std::size_t>(len, 8192))});
    };
    dc->AddContact(kPeerUIN, kCookie, 0x0100007F, 0x0100007F, 0x1F40);
  }
  void TearDown() override {
    for (int fd : fds) close(fd);
    dc.reset();
    PumpFor(50ms);  // let released sessions go
  }

  int Connect() {
    const int fd = ConnectLoopback(dc->ListenPort);
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  // Reads n bytes as hex while the loop runs.
  static std::string Read(int fd, std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    return testsupport::Hex(ReadPumping(fd, n, limit));
  }
  // Whether the other side closed: end of stream within the limit.
  static bool Closed(int fd, std::chrono::milliseconds limit = 5000ms) {
    return ReadPumping(fd, 1, limit).empty();
  }
  // Connects and runs the whole handshake; the connection, or -1.
  int Handshake() {
    const int fd = Connect();
    if (fd < 0) return -1;
    WriteAll(fd, Unhex(kPeerInit));
    EXPECT_EQ(Read(fd, 6), Hex(Unhex(kInitAck)));
    EXPECT_EQ(Read(fd, 50), Hex(Unhex(OwnInit(*dc))));
    WriteAll(fd, Unhex(kInitAck));
    WriteAll(fd, Unhex(kPeerInit2));
    EXPECT_EQ(Read(fd, 35), Hex(Unhex(kOwnInit2)));
    EXPECT_TRUE(Pump([&] { return Established(); }));
    return fd;
  }
  bool Established() {
    int i = 0;
    return dc->FindContact(kPeerUIN, i) && dc->Contacts[static_cast<std::size_t>(i)]->Established;
  }

  struct Relayed {
    std::uint32_t uin;
    std::uint16_t len;
    Bytes bytes;
  };
  std::unique_ptr<icq::TicqDCM> dc;
  std::vector<std::string> errors;
  std::vector<icq::TObject*> senders;
  std::vector<Relayed> packets;
  std::vector<int> fds;
};

}  // namespace dctest

// The manager: peer records, releasing sessions, the idle and handshake
// timeouts, the bound on connections that never say who they are.

#include "icq/direct/dc_manager.h"

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "direct/dc_fixture.h"
#include "platform/tick.h"

namespace dctest {
namespace {

// Threads and open descriptors of this process.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

int DescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

icq::TDCContact& Peer(icq::TicqDCM& dc, std::uint32_t uin) {
  int i = -1;
  EXPECT_TRUE(dc.FindContact(uin, i));
  return *dc.Contacts.at(static_cast<std::size_t>(i));
}

TEST_F(DirectTest, SendDirectPacketNeedsAnEstablishedSession) {
  icq::TPktBuffer pkt;
  pkt.Position = 4;
  EXPECT_FALSE(dc->SendDirectPacket(4242, pkt));      // no record
  EXPECT_FALSE(dc->SendDirectPacket(kPeerUIN, pkt));  // no session
  const int fd = Connect();
  WriteAll(fd, Unhex(kPeerInit));
  EXPECT_EQ(Read(fd, 56).size(), 56u * 3 - 1);        // acknowledgement and our init
  EXPECT_FALSE(dc->SendDirectPacket(kPeerUIN, pkt));  // handshake not finished
  EXPECT_FALSE(dc->StartFileSession(kPeerUIN, 1234, 1));
}

TEST_F(DirectTest, AddContactAgainReleasesTheSession) {
  const int fd = Handshake();
  ASSERT_GE(fd, 0);
  dc->AddContact(kPeerUIN, 0x55667788, 0, 0, 7);
  EXPECT_EQ(dc->Contacts.size(), 1u);
  EXPECT_EQ(Peer(*dc, kPeerUIN).Cookie, 0x55667788u);
  EXPECT_EQ(Peer(*dc, kPeerUIN).SessionRef[icq::DC_SLOT_MESSAGE], nullptr);
  EXPECT_FALSE(Peer(*dc, kPeerUIN).Established);
  EXPECT_TRUE(Closed(fd));
}

TEST_F(DirectTest, RemoveContactReleasesOnlyThatPeer) {
  // A second peer, 1003, with cookie 0x01020304.
  dc->AddContact(1003, 0x01020304, 0, 0, 0x1F40);
  const int first = Handshake();
  ASSERT_GE(first, 0);
  const int second = Connect();
  WriteAll(second,
           Unhex("30 00 FF 08 00 2B 00 E9 03 00 00 00 00 40 1F 00 00 EB 03 00 00 7F 00 00 01 7F 00 "
                 "00 01 04 40 1F 00 00 01 02 03 04 50 00 00 00 03 00 00 00 00 00 00 00"));
  EXPECT_EQ(Read(second, 56).size(), 56u * 3 - 1);
  WriteAll(second, Unhex(kPeerInit2));
  EXPECT_EQ(Read(second, 35), Hex(Unhex(kOwnInit2)));

  dc->RemoveContact(kPeerUIN);
  EXPECT_TRUE(Closed(first));
  int index = 0;
  EXPECT_FALSE(dc->FindContact(kPeerUIN, index));
  icq::TPktBuffer pkt;
  pkt.Data[0] = 0x7E;
  pkt.Position = 1;
  EXPECT_TRUE(dc->SendDirectPacket(1003, pkt));
  EXPECT_EQ(Read(second, 3), "01 00 7E");
}

TEST_F(DirectTest, IdleMessageSessionIsReleased) {
  const int fd = Handshake();
  ASSERT_GE(fd, 0);
  const std::uint32_t now = platform::GetTickCount();
  Peer(*dc, kPeerUIN).LastActivity = now - 323000;
  dc->CheckIdle(nullptr);
  EXPECT_NE(Peer(*dc, kPeerUIN).SessionRef[icq::DC_SLOT_MESSAGE], nullptr);
  Peer(*dc, kPeerUIN).LastActivity = now - 325000;
  dc->CheckIdle(nullptr);
  EXPECT_EQ(Peer(*dc, kPeerUIN).SessionRef[icq::DC_SLOT_MESSAGE], nullptr);
  EXPECT_TRUE(Closed(fd));
}

TEST_F(DirectTest, DestroyingTheManagerClosesHandshakes) {
  const int known = Connect();
  WriteAll(known, Unhex(kPeerInit));
  EXPECT_EQ(Read(known, 56).size(), 56u * 3 - 1);
  const int silent = Connect();
  EXPECT_TRUE(Pump([&] { return dc->Sessions.size() == 2; }));
  dc.reset();
  EXPECT_TRUE(Closed(known));
  EXPECT_TRUE(Closed(silent));
}

TEST_F(DirectTest, ListensOnTheFirstFreePortOfTheRange) {
  socktest::Listener taken;  // holds a port on 127.0.0.1
  const std::uint16_t saved_first = icq::PortRangeFirst, saved_last = icq::PortRangeLast;
  icq::PortRangeFirst = taken.port();
  icq::PortRangeLast = static_cast<std::uint16_t>(taken.port() + 20);
  icq::TicqDCM other(kOwnUIN);
  icq::PortRangeFirst = saved_first;
  icq::PortRangeLast = saved_last;
  EXPECT_GT(other.ListenPort, taken.port());
  EXPECT_LE(other.ListenPort, taken.port() + 20);
  EXPECT_EQ(other.OwnInfo.Port, other.ListenPort);
  EXPECT_TRUE(testsupport::WaitAccepting(other.ListenPort, 5000ms));
}

// Connections that never send an init: at most 32 are held, the rest are
// closed at once, and the held ones go after the handshake time. Threads
// and descriptors come back to where they were.
TEST_F(DirectTest, SilentConnectionsAreBoundedAndTimedOut) {
  PumpFor(200ms);
  const int threads = ThreadCount();
  const int descriptors = DescriptorCount();

  // Connected from another thread while the loop runs, since the accept
  // thread hands each connection to the main thread.
  std::vector<int> silent;
  std::atomic<bool> connected{false};
  std::thread connector([&] {
    for (int i = 0; i < 100; ++i) silent.push_back(ConnectLoopback(dc->ListenPort));
    connected = true;
  });
  // Never more than the bound at once.
  std::size_t most = 0;
  const auto held = [&] {
    most = std::max(most, dc->Sessions.size());
    return connected.load();
  };
  EXPECT_TRUE(Pump(held, 60000ms));
  connector.join();
  for (int fd : silent) ASSERT_GE(fd, 0);
  EXPECT_EQ(most, icq::DC_MAX_UNIDENTIFIED);

  // All gone within the handshake time plus a generous margin.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Pump(
      [&] {
        most = std::max(most, dc->Sessions.size());
        return dc->Sessions.empty();
      },
      30000ms));
  EXPECT_EQ(most, icq::DC_MAX_UNIDENTIFIED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
  for (int fd : silent) EXPECT_TRUE(Closed(fd, 2000ms));
  for (int fd : silent) close(fd);

  EXPECT_TRUE(
      Pump([&] { return ThreadCount() == threads && DescriptorCount() == descriptors; }, 10000ms))
      << ThreadCount() << " threads (" << threads << " before), " << DescriptorCount()
      << " descriptors (" << descriptors << " before)";

  // A known peer still gets through.
  EXPECT_GE(Handshake(), 0);
}

}  // namespace
}  // namespace dctest

namespace dctest {
namespace {

// A second-stage init without an init marks no peer established: such a
// connection is still closed after the handshake time.
TEST_F(DirectTest, SecondInitAloneDoesNotEscapeTheHandshakeTime) {
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  WriteAll(fd, Unhex(kPeerInit2));
  EXPECT_EQ(Read(fd, 35), Hex(Unhex(kOwnInit2)));
  EXPECT_TRUE(Closed(fd, 20000ms));
  EXPECT_TRUE(dc->Sessions.empty());
}

}  // namespace
}  // namespace dctest

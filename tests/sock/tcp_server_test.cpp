// Port finder, listening server and the accepted peer sockets on loopback.

#include "icq/sock/tcp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sock_test_support.h"

namespace {

using namespace socktest;
using namespace icq;

// Binds 0.0.0.0:port the way the port finder does; -1 when taken.
int Take(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // A failed bind means the port is taken. The socket is closed, so only a successful call holds a
  // descriptor.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectTo(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Three consecutive free ports from `start` on (each test its own area, as
// ctest runs tests in parallel processes).
std::uint16_t FreeRun(std::uint16_t start) {
  // It steps by 7 within a 4000-port window, so from 41000 it tries bases up to about 45000. A
  // base counts only when base, base+1 and base+2 all bind; all three are released before it is
  // returned, and 0 means none was found.
  for (std::uint16_t base = start; base < start + 4000; base += 7) {
    int fds[3];
    int got = 0;
    for (; got < 3; ++got)
      if ((fds[got] = Take(static_cast<std::uint16_t>(base + got))) < 0) break;
    for (int i = 0; i < got; ++i) close(fds[i]);
    if (got == 3) return base;
  }
  return 0;
}

// It saves the global port range and restores it when the test ends, since the tests change it.
struct RangeGuard {
  std::uint16_t first = PortRangeFirst, last = PortRangeLast;
  ~RangeGuard() {
    PortRangeFirst = first;
    PortRangeLast = last;
  }
};

TEST(FindFreePort, SkipsTakenPortsAndLeavesTheFoundOneFree) {
  RangeGuard guard;
  EXPECT_EQ(PortRangeFirst, 3000);
  EXPECT_EQ(PortRangeLast, 50000);
  const std::uint16_t base = FreeRun(41000);
  ASSERT_NE(base, 0);
  // Holding base and base+1 leaves base+2 as the only free port in the run, so every case has
  // exactly one right answer.
  const int a = Take(base);
  const int b = Take(base + 1);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  struct Case {
    std::uint16_t first, last, expected;
  };
  // base..base+2 skips the two held ports and finds base+2. A range of only the held base finds
  // nothing, and a first port greater than the last is an empty range, which also gives 0.
  const Case cases[] = {
      {base, static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 2)},
      {base, base, 0},  // the only port is taken
      {static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 2),
       static_cast<std::uint16_t>(base + 2)},           // a free single port
      {static_cast<std::uint16_t>(base + 2), base, 0},  // empty range
  };
  for (const Case& c : cases) {
    PortRangeFirst = c.first;
    PortRangeLast = c.last;
    EXPECT_EQ(FindFreePort(), c.expected) << c.first << ".." << c.last;
  }
  // Free again for the listening server.
  const int again = Take(base + 2);
  // Binding succeeds only if FindFreePort released the port it probed.
  EXPECT_GE(again, 0);
  close(again);
  close(a);
  close(b);
}

// A log shared by the server's accepted sockets; data and handle_matches are filled from their
// callbacks.
struct Accepted {
  std::vector<std::unique_ptr<TMySocket>> sockets;
  std::vector<std::string> data;     // per socket, in accept order
  std::vector<bool> handle_matches;  // the handle given with data is the socket's
  int disconnects = 0;
};

void Hook(TMySocket& socket, Accepted& log, std::size_t index) {
  // The slot is added before the handler is set, and index is captured by value, so each socket
  // appends to its own slot in accept order.
  log.data.emplace_back();
  socket.OnDataAvailable = [&log, index](TObject* s, int handle, const void* buffer,
                                         std::uint32_t len) {
    // The handle passed with the data must be the socket's AttachedHandle, the accepted
    // descriptor.
    log.handle_matches.push_back(handle == static_cast<TMySocket*>(s)->AttachedHandle);
    log.data[index].append(static_cast<const char*>(buffer), len);
  };
  socket.OnDisconnect = [&log](TObject*) { ++log.disconnects; };
}

TEST(SrvSocket, AcceptsInOrderEachWithItsOwnPeerSocket) {
  RangeGuard guard;
  // A three-port range that is free at this moment, so FindFreePort returns one of them.
  PortRangeFirst = FreeRun(51000);
  PortRangeLast = static_cast<std::uint16_t>(PortRangeFirst + 2);
  const std::uint16_t port = FindFreePort();
  ASSERT_NE(port, 0);
  TSrvSocket server;
  Accepted log;
  int errors = 0;
  server.OnSocketError = [&](TObject*, TErrorType, const std::string&) { ++errors; };
  server.OnAccept = [&](TSrvSocket* sender, std::unique_ptr<TMySocket> socket) {
    EXPECT_EQ(sender, &server);
    Hook(*socket, log, log.sockets.size());
    log.sockets.push_back(std::move(socket));
  };
  server.StartServer(port);
  ASSERT_TRUE(server.Listening);
  EXPECT_EQ(server.Port, port);
  const int a = ConnectTo(port);
  const int b = ConnectTo(port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  WriteAll(a, "from a");
  WriteAll(b, "from b");
  // The wait checks slot sizes, not read counts, so it passes however the two six-byte messages
  // are split across reads.
  ASSERT_TRUE(Pump([&] {
    return log.handle_matches.size() >= 2 && log.data.size() == 2 && log.data[0].size() == 6 &&
           log.data[1].size() == 6;
  }));
  ASSERT_EQ(log.sockets.size(), 2u);
  // Accept order: the first accepted socket carries the first client's bytes.
  EXPECT_EQ(log.data[0], "from a");
  EXPECT_EQ(log.data[1], "from b");
  // Accepted sockets wrap different descriptors.
  EXPECT_NE(log.sockets[0]->AttachedHandle, log.sockets[1]->AttachedHandle);
  for (bool match : log.handle_matches) EXPECT_TRUE(match);
  // Replies go back on the right connection.
  log.sockets[0]->SendData("to a", 4);
  log.sockets[1]->SendData("to b", 4);
  // ReadPumping is used because the replies are written only while the main loop runs.
  EXPECT_EQ(ReadPumping(a, 4), "to a");
  EXPECT_EQ(ReadPumping(b, 4), "to b");
  // The peer closing: OnDisconnect, and the handle is still reported.
  const int handle0 = log.sockets[0]->AttachedHandle;
  close(a);
  ASSERT_TRUE(Pump([&] { return log.disconnects == 1; }));
  // After the peer's close, the accepted socket still reports the handle it was given, while its
  // event socket has set its descriptor to -1.
  EXPECT_EQ(log.sockets[0]->GetSocketHandle(), handle0);
  EXPECT_EQ(log.sockets[0]->EventSocket->SocketHandle(), -1);
  EXPECT_TRUE(server.StopServer());
  EXPECT_FALSE(server.Listening);
  // The pause lets any late error from stopping be counted before the check.
  PumpFor(150ms);
  EXPECT_EQ(errors, 0);
  EXPECT_LT(ConnectTo(port), 0);  // nothing listens any more
  close(b);
}

TEST(SrvSocket, BindFailureIsReportedAndTheServerNeverStarts) {
  Listener taken;  // 127.0.0.1 at this port: all-addresses bind fails
  TSrvSocket server;
  std::vector<std::string> errors;
  server.OnSocketError = [&](TObject* sender, TErrorType type, const std::string& text) {
    // Errors come from the inner server object, not from the TSrvSocket wrapper.
    EXPECT_EQ(sender, server.Server.get());
    EXPECT_EQ(type, ERR_SOCKET);
    errors.push_back(text);
  };
  // The bind fails at once: Listening is false and exactly one error is reported right after
  // StartServer, without pumping.
  server.StartServer(taken.port());
  EXPECT_FALSE(server.Listening);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], ICQLanguageText(LANG_EN, EM_BIND_FAILED));
  // The OS code is kept alongside the text, the server thread never starts, and it holds no
  // descriptor.
  EXPECT_EQ(server.Server->LastErrorCode, EADDRINUSE);
  EXPECT_FALSE(server.Server->Started());
  EXPECT_EQ(server.Server->SocketHandle(), -1);
}

TEST(SrvSocket, StopThenDestroyRaisesNoErrorAndUnclaimedConnectionsAreClosed) {
  std::weak_ptr<TServerSocket> weak;
  int errors = 0;
  std::uint16_t port;
  {
    TSrvSocket server;
    weak = server.Server;
    server.OnSocketError = [&](TObject*, TErrorType, const std::string&) { ++errors; };
    // The search starts from 45000 and the start is then reset to the default; the range's end is
    // left untouched.
    PortRangeFirst = 45000;
    port = FindFreePort();
    PortRangeFirst = 3000;
    server.StartServer(port);
    ASSERT_TRUE(server.Listening);
    // No OnAccept handler: the connection is closed, not leaked.
    const int c = ConnectTo(port);
    ASSERT_GE(c, 0);
    // No byte may arrive within 3 s. ReadPumping gives an empty result both on end of stream and
    // on timeout.
    EXPECT_EQ(ReadPumping(c, 1, 3000ms), "");
    close(c);
    server.StopServer();
  }
  // After the wrapper leaves scope, the inner server must be released once its thread has wound
  // down.
  ASSERT_TRUE(Pump([&] { return weak.expired(); }));
  PumpFor(150ms);
  EXPECT_EQ(errors, 0);
}

TEST(SrvSocket, AcceptFailureEndsTheLoopWithItsText) {
  TTCPServer* raw = nullptr;
  // The server is used directly, without the TSrvSocket wrapper; raw reads LastErrorCode through
  // the TTCPServer base.
  auto server = platform::Thread::Create<TServerSocket>();
  raw = server.get();
  std::vector<std::string> errors;
  server->OnSocketError = [&](TObject*, TErrorType, const std::string& text) {
    errors.push_back(text);
  };
  // Any accepted descriptor is closed at once; no client connects in this test.
  server->OnAccept = [&](TObject*, int handle) { close(handle); };
  PortRangeFirst = 46000;
  server->Port = FindFreePort();
  PortRangeFirst = 3000;
  ASSERT_TRUE(server->Listen());
  // Shut the listening socket down behind the server's back: its wait
  // wakes and accept fails although nobody asked it to stop.
  ASSERT_EQ(shutdown(server->SocketHandle(), SHUT_RDWR), 0);
  ASSERT_TRUE(Pump([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], ICQLanguageText(LANG_EN, EM_ACCEPT_FAILED));
  // The test expects the failed accept's errno, EINVAL, to be stored, and the descriptor closed.
  EXPECT_EQ(raw->LastErrorCode, EINVAL);
  EXPECT_EQ(server->SocketHandle(), -1);
  // Only one error is allowed: the loop ends after the failure instead of retrying.
  ASSERT_TRUE(Pump([&] { return server->Finished(); }));
  EXPECT_EQ(errors.size(), 1u);
}

TEST(MySocket, OutgoingConnectionRelaysEventsWithItselfAsSender) {
  EchoServer echo;
  // TMySocket wraps an event socket and relays its events with itself, not the inner socket, as
  // the sender.
  auto peer = std::make_unique<TMySocket>();
  TMySocket* self = peer.get();
  std::vector<std::string> events;
  std::string data;
  int data_handle = -2;
  peer->OnConnect = [&](TObject* s) { events.push_back(s == self ? "connect" : "connect?"); };
  peer->OnDataSent = [&](TObject* s) { events.push_back(s == self ? "sent" : "sent?"); };
  peer->OnDataAvailable = [&](TObject* s, int handle, const void* buffer, std::uint32_t len) {
    EXPECT_EQ(s, self);
    data_handle = handle;
    data.append(static_cast<const char*>(buffer), len);
  };
  peer->Host = "127.0.0.1";
  peer->Port = echo.port();
  peer->Connect();
  // The echo server greets every client with HELLO\n, so data arrives without sending anything.
  ASSERT_TRUE(Pump([&] { return data == "HELLO\n"; }));
  EXPECT_TRUE(peer->Connected());
  // Outgoing sockets have no attached handle; the handle given with data is the inner event
  // socket's own descriptor.
  EXPECT_EQ(peer->AttachedHandle, -1);
  EXPECT_EQ(data_handle, peer->EventSocket->SocketHandle());
  EXPECT_EQ(peer->EventSocket->DestPort, echo.port());
  EXPECT_TRUE(peer->EventSocket->Negotiated);
  peer->SendData("echo me", 7);
  ASSERT_TRUE(Pump([&] { return data == "HELLO\necho me"; }));
  EXPECT_EQ(events.front(), "connect");
  // The first idle pass and the send may fall into one emptying of the queue.
  EXPECT_GE(std::count(events.begin(), events.end(), "sent"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "sent?"), 0);
  // Dropped inside its own event: nothing dangles, no event follows.
  std::weak_ptr<TEventSocket> weak = peer->EventSocket;
  // The handler destroys the TMySocket inside its own data event. self is still valid for the
  // SendData below, because the reset only happens when the echo of x arrives.
  peer->OnDataAvailable = [&](TObject*, int, const void*, std::uint32_t) {
    events.push_back("data");
    peer.reset();
  };
  self->SendData("x", 1);
  ASSERT_TRUE(Pump([&] { return weak.expired(); }));
  PumpFor(150ms);
  // The last event recorded is that data event, so nothing is delivered after the owner is gone.
  EXPECT_EQ(events.back(), "data");
}

TEST(MySocket, RefusedOutgoingConnectionRelaysConnectError) {
  TMySocket peer;
  int errors = 0;
  peer.OnConnectError = [&](TObject* s) {
    EXPECT_EQ(s, &peer);
    ++errors;
  };
  peer.Host = "127.0.0.1";
  // FreePort gives a port nobody listens on, so the connect is refused.
  peer.Port = FreePort();
  peer.Connect();
  ASSERT_TRUE(Pump([&] { return errors == 1; }));
  // The refusal leaves the generic connect-failed text on the inner socket.
  EXPECT_EQ(peer.EventSocket->LastErrorText, ICQLanguageText(LANG_EN, EM_CONNECT_FAILED));
  EXPECT_FALSE(peer.Connected());
}

}  // namespace

// The event socket against raw loopback peers: event order, queue order,
// failures and the empty-queue notification.

#include "icq/sock/event_socket.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "icq/sock/proxy_socket.h"
#include "sock_test_support.h"
#include "support/stalled_lookup.h"

namespace {

using namespace socktest;
using icq::TEventSocket;

std::shared_ptr<TEventSocket> DirectSocket(std::uint16_t port, Recorder& rec) {
  auto socket = platform::Thread::Create<TEventSocket>();
  socket->Host = "127.0.0.1";
  socket->Port = port;
  socket->Negotiated = true;  // no proxy
  rec.Attach(*socket);
  return socket;
}

std::string Text(std::uint32_t id, icq::TICQLangType lang = icq::LANG_EN) {
  return icq::ICQLanguageText(lang, id);
}

// A direct socket to a raw loopback listener, its events recorded; `peer`
// is the listener's end of the connection once accepted.
class EventSocketPeer : public ::testing::Test {
 protected:
  ~EventSocketPeer() override { ClosePeer(); }
  // Connects and accepts.
  void Connect() {
    socket->Connect();
    peer = listener.Accept();
    ASSERT_GE(peer, 0);
  }
  // Connects, accepts and waits for the first idle pass's empty-queue notification.
  void ConnectAndSettle() {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(Pump([&] { return rec.Has("sent"); }));
  }
  void ClosePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }

  Listener listener;
  Recorder rec;
  std::shared_ptr<TEventSocket> socket = DirectSocket(listener.port(), rec);
  int peer = -1;
};

TEST_F(EventSocketPeer, ConnectSendReceiveDisconnectInOrder) {
  socket->Connect();
  EXPECT_TRUE(socket->Active());
  peer = listener.Accept();
  ASSERT_GE(peer, 0);
  // The first idle pass after connecting owes one empty-queue notification.
  ASSERT_TRUE(Pump([&] { return rec.events.size() >= 2; }));
  EXPECT_TRUE(socket->Connected());

  socket->SendStr("abc");
  EXPECT_EQ(ReadPumping(peer, 3), "abc");
  ASSERT_TRUE(Pump([&] { return rec.Count("sent") == 2; }));
  ASSERT_TRUE(WriteAll(peer, "xyz"));
  ASSERT_TRUE(Pump([&] { return rec.data == "xyz"; }));
  ClosePeer();
  ASSERT_TRUE(Pump([&] { return rec.Has("disconnect"); }));
  PumpFor(150ms);
  EXPECT_EQ(rec.Joined(), "connect | sent | sent | data:xyz | disconnect");
  // The notification disconnected before the owner heard of it.
  EXPECT_FALSE(socket->Active());
  EXPECT_EQ(socket->SocketHandle(), -1);
  EXPECT_TRUE(socket->Connected());
  ASSERT_TRUE(Pump([&] { return socket->Finished(); }));
}

TEST_F(EventSocketPeer, SendsQueuedBeforeConnectGoOutInOrderAfterIt) {
  socket->SendStr("one;");
  socket->SendStr("two;");
  socket->SendStr("three;");
  EXPECT_EQ(socket->SendQueue.TotalSize(), 14u);
  ASSERT_NO_FATAL_FAILURE(ConnectAndSettle());
  EXPECT_EQ(ReadPumping(peer, 14), "one;two;three;");
  PumpFor(150ms);
  // One emptying of the queue, one notification, after the connect event.
  EXPECT_EQ(rec.Joined(), "connect | sent");
  socket->Destroy();
  ClosePeer();
}

TEST_F(EventSocketPeer, OneEmptyQueueNotificationPerEmptying) {
  int rounds = 0;
  // Inside the notification the socket thread waits, so the three blocks
  // queued there are all in the queue when it flushes again.
  socket->OnDataSent = [&](icq::TObject*) {
    rec.events.push_back("sent");
    if (rounds == 4) return;
    ++rounds;
    for (char c : std::string("abc")) socket->SendStr(std::string(1, c) + std::to_string(rounds));
  };
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(ReadPumping(peer, 24), "a1b1c1a2b2c2a3b3c3a4b4c4");
  ASSERT_TRUE(Pump([&] { return rec.Count("sent") == 5; }));
  PumpFor(300ms);
  EXPECT_EQ(rec.Count("sent"), 5u) << rec.Joined();
  // Nothing owed while idle, until the next SendData.
  socket->SendStr("z");
  ASSERT_TRUE(Pump([&] { return rec.Count("sent") == 6; }));
  PumpFor(150ms);
  EXPECT_EQ(rec.Count("sent"), 6u);
  EXPECT_EQ(ReadPumping(peer, 1), "z");
  socket->Destroy();
  ClosePeer();
}

// An owner that does not listen for the empty-queue notification gets
// none, and the rest runs as before.
TEST_F(EventSocketPeer, NoEmptyQueueNotificationWhenNotReported) {
  socket->ReportDataSent = false;
  socket->SendStr("one;");
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(ReadPumping(peer, 4), "one;");
  socket->SendStr("two;");
  EXPECT_EQ(ReadPumping(peer, 4), "two;");
  ASSERT_TRUE(WriteAll(peer, "xyz"));
  ASSERT_TRUE(Pump([&] { return rec.data == "xyz"; }));
  PumpFor(150ms);
  EXPECT_EQ(rec.Joined(), "connect | data:xyz");
  socket->Destroy();
  ClosePeer();
}

TEST_F(EventSocketPeer, LongSendIsCutAt65535Bytes) {
  std::string big(70000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 256);
  socket->SendData(big.data(), big.size());
  socket->SendData(big.data(), 0);  // queues nothing
  socket->SendStr("END");
  EXPECT_EQ(socket->SendQueue.TotalSize(), 65535u + 3u);
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string got = ReadPumping(peer, 65535 + 3);
  ASSERT_EQ(got.size(), 65538u);
  EXPECT_EQ(got.substr(0, 65535), big.substr(0, 65535));
  EXPECT_EQ(got.substr(65535), "END");
  socket->Destroy();
  ClosePeer();
}

TEST(EventSocket, LargeReceiveArrivesWholeInChunksOfAtMost65535) {
  Listener listener;
  Recorder rec;
  std::size_t largest = 0;
  auto socket = DirectSocket(listener.port(), rec);
  socket->OnDataAvailable = [&](icq::TObject*, const void* buffer, std::uint32_t len) {
    largest = std::max<std::size_t>(largest, len);
    rec.data.append(static_cast<const char*>(buffer), len);
  };
  socket->Connect();
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  std::string big(300000, 'q');
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('A' + i % 26);
  std::thread writer([&] { WriteAll(peer, big); });
  ASSERT_TRUE(Pump([&] { return rec.data.size() >= big.size(); }));
  writer.join();
  EXPECT_EQ(rec.data, big);
  EXPECT_LE(largest, 65535u);
  socket->Destroy();
  close(peer);
}

TEST(EventSocket, RefusedConnectionGivesConnectErrorWithItsText) {
  struct Case {
    icq::TICQLangType lang;
  };
  for (const Case c : {Case{icq::LANG_EN}, Case{icq::LANG_DE}}) {
    Recorder rec;
    auto socket = DirectSocket(FreePort(), rec);
    socket->Language = c.lang;
    socket->Connect();
    ASSERT_TRUE(Pump([&] { return !rec.events.empty(); }));
    PumpFor(150ms);
    EXPECT_EQ(rec.Joined(), "connect-error:" + Text(icq::EM_CONNECT_FAILED, c.lang));
    EXPECT_EQ(socket->LastErrorCode, ECONNREFUSED);
    EXPECT_FALSE(socket->Active());
    EXPECT_FALSE(socket->Connected());
  }
}

TEST(EventSocket, UnresolvableHostGivesResolveError) {
  Recorder rec;
  auto socket = DirectSocket(80, rec);
  socket->Host = "255.255.255.255";
  socket->Connect();
  ASSERT_TRUE(Pump([&] { return !rec.events.empty(); }));
  PumpFor(150ms);
  EXPECT_EQ(rec.Joined(), "error:" + Text(icq::EM_RESOLVE_FAILED));
}

TEST_F(EventSocketPeer, ResetByPeerIsADisconnectNotAnError) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndSettle());
  CloseWithReset(peer);
  ASSERT_TRUE(Pump([&] { return rec.Has("disconnect"); }));
  PumpFor(150ms);
  EXPECT_EQ(rec.Joined(), "connect | sent | disconnect");
}

TEST_F(EventSocketPeer, SendToPeerThatResetsIsSendFailed) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndSettle());
  // More than the loopback buffers hold: the sends wait for room while the
  // peer reads nothing, then the peer resets the connection.
  socket->SendQueueLimit = 64u << 20;
  const std::string block(65535, 'x');
  for (int i = 0; i < 600; ++i) socket->SendData(block.data(), block.size());
  PumpFor(300ms);
  CloseWithReset(peer);
  const std::string failed = "error:" + Text(icq::EM_SEND_FAILED);
  ASSERT_TRUE(Pump([&] { return rec.Has(failed); })) << rec.Joined();
  PumpFor(150ms);
  // Queue emptyings before the blocked send may each have been announced;
  // the failure ends the run and nothing follows it.
  EXPECT_EQ(rec.events.back(), failed) << rec.Joined();
  EXPECT_EQ(rec.Count(failed), 1u);
  EXPECT_FALSE(rec.Has("disconnect"));
  EXPECT_TRUE(socket->LastErrorCode == ECONNRESET || socket->LastErrorCode == EPIPE)
      << socket->LastErrorCode;
  EXPECT_FALSE(socket->Active());
}

TEST_F(EventSocketPeer, SendOnAClosedWriteSideFailsWithoutSigpipe) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndSettle());
  // A write to a shut-down connection raises SIGPIPE unless it is masked per call.
  ASSERT_EQ(shutdown(socket->SocketHandle(), SHUT_WR), 0);
  socket->SendStr("late");
  ASSERT_TRUE(Pump([&] { return rec.events.size() >= 3; }));
  EXPECT_EQ(rec.events[2], "error:" + Text(icq::EM_SEND_FAILED));
  EXPECT_EQ(socket->LastErrorCode, EPIPE);
  ClosePeer();
}

TEST_F(EventSocketPeer, DisconnectWhileWaitingEndsQuietly) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndSettle());
  socket->Connect();  // while Active: nothing
  socket->Disconnect();
  EXPECT_FALSE(socket->Active());
  EXPECT_TRUE(socket->Connected());
  ASSERT_TRUE(Pump([&] { return socket->Finished(); }));
  // The peer sees the end of the connection.
  EXPECT_EQ(ReadPumping(peer, 1, 2000ms), "");
  PumpFor(150ms);
  EXPECT_EQ(rec.Joined(), "connect | sent");
  ClosePeer();
}

TEST(EventSocket, DisconnectBeforeTheThreadConnectsGivesNoEvent) {
  Recorder rec;
  Listener listener;
  auto socket = DirectSocket(listener.port(), rec);
  socket->Connect();
  socket->Disconnect();
  ASSERT_TRUE(Pump([&] { return socket->Finished(); }));
  PumpFor(150ms);
  EXPECT_EQ(rec.Joined(), "");
}

TEST_F(EventSocketPeer, OwnerMayDropTheSocketInsideItsOwnEvent) {
  std::weak_ptr<TEventSocket> weak = socket;
  socket->OnDataAvailable = [&](icq::TObject*, const void*, std::uint32_t) {
    rec.events.push_back("data");
    socket->Destroy();
    socket.reset();  // the running thread still holds the object
  };
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(WriteAll(peer, "first"));
  ASSERT_TRUE(Pump([&] { return rec.Has("data"); }));
  WriteAll(peer, "second");
  // The thread ends and frees the socket; no event follows the drop.
  ASSERT_TRUE(Pump([&] { return weak.expired(); }));
  PumpFor(150ms);
  EXPECT_EQ(rec.Count("data"), 1u);
  EXPECT_FALSE(rec.Has("disconnect"));
  ClosePeer();
}

TEST(EventSocket, AttachedHandleRunsLikeAConnectedSocket) {
  Listener listener;
  Recorder rec;
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(listener.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  auto sock = platform::Thread::Create<TEventSocket>();
  sock->Negotiated = true;
  rec.Attach(*sock);
  sock->AttachHandle(accepted);
  EXPECT_FALSE(sock->ClientMode());
  EXPECT_EQ(sock->SocketHandle(), accepted);
  sock->SendStr("ping");
  EXPECT_EQ(ReadPumping(client, 4), "ping");
  WriteAll(client, "pong");
  ASSERT_TRUE(Pump([&] { return rec.data == "pong"; }));
  close(client);
  ASSERT_TRUE(Pump([&] { return rec.Has("disconnect"); }));
  EXPECT_EQ(rec.Joined(), "connect | sent | data:pong | disconnect");
}

// Small packets leave at once, on connected and on attached sockets alike:
// with Nagle's rule a reply would wait for the ACK of the packet before it.
TEST(EventSocket, EveryConnectionSendsWithoutDelay) {
  for (const bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "attached" : "connected");
    Listener listener;
    Recorder rec;
    std::shared_ptr<TEventSocket> sock;
    int client = -1, accepted = -1;
    if (attached) {
      client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(listener.port());
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      accepted = listener.Accept();
      ASSERT_GE(accepted, 0);
      sock = platform::Thread::Create<TEventSocket>();
      sock->Negotiated = true;
      rec.Attach(*sock);
      sock->AttachHandle(accepted);
    } else {
      sock = DirectSocket(listener.port(), rec);
      sock->Connect();
      accepted = listener.Accept();
      ASSERT_GE(accepted, 0);
    }
    ASSERT_TRUE(Pump([&] { return rec.Has("connect"); }));
    int flag = 0;
    socklen_t len = sizeof flag;
    ASSERT_EQ(getsockopt(sock->SocketHandle(), IPPROTO_TCP, TCP_NODELAY, &flag, &len), 0);
    EXPECT_NE(flag, 0);
    sock->Destroy();
    close(attached ? client : accepted);
  }
}

// What the owner queued before ending the run still goes out, whether the
// run is ended from the main thread or inside the socket's own data event,
// and the peer then sees the end of the stream. No event follows.
TEST(EventSocket, EndingTheRunSendsWhatWasQueuedFirst) {
  struct Case {
    const char* name;
    bool inside_event;
    bool destroy;
  };
  const Case cases[] = {
      {"Disconnect", false, false},
      {"Destroy", false, true},
      {"Disconnect inside a data event", true, false},
      {"Destroy inside a data event", true, true},
  };
  const std::string block(65535, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener;
    Recorder rec;
    auto socket = DirectSocket(listener.port(), rec);
    std::weak_ptr<TEventSocket> weak = socket;
    auto queue_and_end = [&] {
      socket->SendData(block.data(), block.size());
      socket->SendData(block.data(), block.size());
      socket->SendStr("end");
      if (c.destroy)
        socket->Destroy();
      else
        socket->Disconnect();
    };
    if (c.inside_event)
      socket->OnDataAvailable = [&](icq::TObject*, const void*, std::uint32_t) { queue_and_end(); };
    socket->Connect();
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(Pump([&] { return rec.Has("sent"); }));
    if (c.inside_event)
      ASSERT_TRUE(WriteAll(peer, "go"));
    else
      queue_and_end();
    // Reads up to the end of the stream.
    const std::string got = ReadPumping(peer, 3 * block.size(), 5000ms);
    ASSERT_EQ(got.size(), 2 * block.size() + 3);
    EXPECT_EQ(got.substr(got.size() - 5), "xxend");
    ASSERT_TRUE(Pump([&] { return socket->Finished(); }));
    PumpFor(150ms);
    EXPECT_EQ(rec.Joined(), "connect | sent");
    socket->OnDataAvailable = nullptr;
    close(peer);
  }
}

// A peer that never reads cannot hold the closing socket for long.
TEST_F(EventSocketPeer, SendingAtTheEndGivesUpAfterTheLingerTime) {
  socket->SendQueueLimit = 64u << 20;
  ASSERT_NO_FATAL_FAILURE(ConnectAndSettle());
  // Far more than the loopback buffers hold.
  const std::string block(65535, 'x');
  for (int i = 0; i < 500; ++i) socket->SendData(block.data(), block.size());
  const auto start = std::chrono::steady_clock::now();
  socket->Destroy();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(socket->Finished());
  EXPECT_GE(took, 500ms);  // it did try to send
  EXPECT_LT(took, 4000ms);
  PumpFor(150ms);
  EXPECT_EQ(rec.Joined(), "connect | sent");
  ClosePeer();
}

// A peer that sends and never reads, while the owner answers every chunk
// with twice its size (as the bot answers each message): the queue stops at
// its limit and the run ends with the send failure.
TEST_F(EventSocketPeer, PeerThatSendsAndNeverReadsHitsTheQueueLimit) {
  constexpr std::size_t kLimit = 256u << 10;
  socket->SendQueueLimit = kLimit;
  std::size_t most = 0;
  std::size_t received = 0;
  socket->OnDataAvailable = [&](icq::TObject*, const void*, std::uint32_t len) {
    received += len;
    const std::string reply(len, 'r');
    socket->SendStr(reply);
    socket->SendStr(reply);
    std::lock_guard lock(socket->SendQueue);
    most = std::max<std::size_t>(most, socket->SendQueue.TotalSize());
  };
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::thread writer([peer = peer] {
    const std::string message(500, 'm');
    while (WriteAll(peer, message)) {
    }
  });
  const std::string failed = "error:" + Text(icq::EM_SEND_FAILED);
  const bool ended = Pump([&] { return rec.Has(failed); }, 60s);
  shutdown(peer, SHUT_RDWR);
  writer.join();
  ClosePeer();
  ASSERT_TRUE(ended) << rec.Joined() << " after " << received << " bytes";
  PumpFor(150ms);
  EXPECT_LE(most, kLimit);
  EXPECT_GT(most, kLimit / 2);
  EXPECT_EQ(rec.events.back(), failed);
  EXPECT_EQ(rec.Count(failed), 1u);
  EXPECT_EQ(socket->LastErrorCode, ENOBUFS);
  EXPECT_FALSE(socket->Active());
}

// Reading keeps writing going: a peer that streams without pause still gets
// every byte echoed while it is still sending.
TEST_F(EventSocketPeer, EchoKeepsUpWithAPeerThatNeverPauses) {
  socket->OnDataAvailable = [&](icq::TObject*, const void* buffer, std::uint32_t len) {
    socket->SendData(buffer, len);
  };
  ASSERT_NO_FATAL_FAILURE(Connect());
  constexpr std::size_t kTotal = 32u << 20;
  std::atomic<bool> writing{true};
  std::atomic<std::size_t> echoed_while_writing{0};
  std::atomic<std::size_t> echoed{0};
  std::thread writer([&] {
    const std::string message(4096, 'm');
    for (std::size_t sent = 0; sent < kTotal; sent += message.size())
      if (!WriteAll(peer, message)) break;
    writing = false;
  });
  std::thread reader([&] {
    char buf[65536];
    while (echoed < kTotal) {
      const ssize_t n = recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      echoed += static_cast<std::size_t>(n);
      if (writing) echoed_while_writing = echoed.load();
    }
  });
  const bool done = Pump([&] { return echoed == kTotal; }, 60s);
  shutdown(peer, SHUT_RDWR);
  writer.join();
  reader.join();
  ClosePeer();
  EXPECT_TRUE(done) << echoed << " of " << kTotal;
  // The writer cannot finish unless the echo is read; the echo must flow
  // while it writes, not only after.
  EXPECT_GT(echoed_while_writing, kTotal / 2);
}

// While the main thread works on one chunk, the socket thread sends the
// answers to the chunk before it; and SendNow sends even the answers queued
// inside the handler that is still running (a sign-off that waits for its
// packet to leave).
TEST_F(EventSocketPeer, AnswersLeaveWhileTheNextChunkIsHandled) {
  std::atomic<std::size_t> peer_got{0};
  const auto wait_for_peer = [&](std::size_t bytes) {
    for (int i = 0; i < 300 && peer_got < bytes; ++i) std::this_thread::sleep_for(10ms);
    return peer_got >= bytes;
  };
  int chunks = 0;
  bool first_seen_in_second = false;
  bool own_seen_in_second = false;
  socket->OnDataAvailable = [&](icq::TObject*, const void*, std::uint32_t) {
    if (++chunks == 1) {
      // The next chunk is there before this one's answer has gone.
      socket->SendStr("answer 1;");
      WriteAll(peer, "2");
      std::this_thread::sleep_for(20ms);
      return;
    }
    // The second chunk: its handler holds the main thread.
    first_seen_in_second = wait_for_peer(9);
    socket->SendStr("answer 2;");
    socket->SendNow();
    own_seen_in_second = wait_for_peer(18);
  };
  ASSERT_NO_FATAL_FAILURE(ConnectAndSettle());
  std::string received;
  std::thread reader([&] {
    char buf[64];
    while (received.size() < 18) {
      const ssize_t n = recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
      peer_got = received.size();
    }
  });
  ASSERT_TRUE(WriteAll(peer, "1"));
  ASSERT_TRUE(Pump([&] { return chunks == 2; }));
  reader.join();
  EXPECT_TRUE(first_seen_in_second);
  EXPECT_TRUE(own_seen_in_second);
  EXPECT_EQ(received, "answer 1;answer 2;");
  socket->Destroy();
}

// A handler that answers and then ends the run: the answer still goes out,
// ahead of the end of stream, whether the owner disconnects or destroys.
TEST(EventSocket, AnswerQueuedJustBeforeTheEndInsideAHandlerGoesOut) {
  for (const bool destroy : {false, true}) {
    Listener listener;
    Recorder rec;
    auto socket = DirectSocket(listener.port(), rec);
    socket->OnDataAvailable = [&](icq::TObject*, const void*, std::uint32_t) {
      socket->SendStr("first;");
      socket->SendStr("last");
      if (destroy)
        socket->Destroy();
      else
        socket->Disconnect();
      // The thread closes meanwhile: the answer must be with it already.
      std::this_thread::sleep_for(50ms);
    };
    socket->Connect();
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WriteAll(peer, "bye?"));
    EXPECT_EQ(ReadPumping(peer, 64), "first;last") << (destroy ? "Destroy" : "Disconnect");
    close(peer);
  }
}

using testsupport::lookups_begun;
using testsupport::lookups_ended;
using testsupport::StalledLookup;

// A name lookup cannot be cut short: dropping the socket returns at once
// and the thread frees it, silently, when the lookup comes back.
TEST(EventSocket, DestroyDuringAStalledLookupDoesNotWait) {
  struct Case {
    const char* name;
    std::shared_ptr<TEventSocket> (*make)();
  };
  const Case cases[] = {
      {"server host",
       [] {
         auto s = platform::Thread::Create<TEventSocket>();
         s->Host = "stalled.example";
         s->Negotiated = true;
         return s;
       }},
      {"proxy destination",
       [] {
         std::shared_ptr<TEventSocket> s = platform::Thread::Create<icq::TSOCKS5Socket>();
         s->Host = "127.0.0.1";
         s->DestHost = "stalled.example";
         return s;
       }},
  };
  testsupport::lookup_stall_ms = 2000;
  const icq::TNameLookup previous = icq::SetNameLookup(&StalledLookup);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lookups_begun = lookups_ended = 0;
    Recorder rec;
    auto socket = c.make();
    socket->Port = FreePort();
    rec.Attach(*socket);
    std::weak_ptr<TEventSocket> weak = socket;
    socket->Connect();
    ASSERT_TRUE(Pump([&] { return lookups_begun == 1; }));
    const auto start = std::chrono::steady_clock::now();
    socket->Destroy();
    socket.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(lookups_ended, 0);
    ASSERT_TRUE(Pump([&] { return weak.expired(); }, 10s));
    EXPECT_EQ(lookups_ended, 1);
    PumpFor(150ms);
    EXPECT_EQ(rec.Joined(), "");
  }
  icq::SetNameLookup(previous);
}

}  // namespace

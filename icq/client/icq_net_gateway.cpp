// TICQNet in the HTTP gateway mode: the FLAP stream travels in HTTP
// requests through a plain HTTP proxy, each on a new connection. The
// monitor connection always has one request outstanding and brings server
// data; the data connection posts what is queued, one post at a time.
//
// Threads: main thread only, like the rest of TICQNet.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "icq/client/icq_net.h"
#include "icq/sock/proxy_socket.h"
#include "platform/main_loop.h"
#include "platform/thread.h"

namespace icq {

std::shared_ptr<TEventSocket> TICQNet::NewGatewaySocket() {
  std::shared_ptr<TEventSocket> socket = platform::Thread::Create<THTTPSocket>();
  socket->Host = ProxyHost;
  socket->Port = ProxyPort;
  socket->DestHost = GatewayHost_;
  socket->DestPort = GatewayPort_;
  socket->Negotiated = false;
  PrepareSocket(*socket);
  return socket;
}

void TICQNet::ReopenMonitor() {
  CancelMonitorDelay();
  ReleaseSocket(MainSocket_);
  std::shared_ptr<TEventSocket> socket = NewGatewaySocket();
  MainSocket_ = socket;
  socket->Connect();
}

// The answered monitor goes now (its close must not end the session); the
// next one is opened by a one-shot timer, unless the session ends first.
void TICQNet::DelayMonitor() {
  ReleaseSocket(MainSocket_);
  CancelMonitorDelay();
  const std::uint32_t generation = SocketGeneration;
  MonitorDelay = platform::Loop().AddTimer(GATEWAY_MONITOR_DELAY, [this, generation] {
    CancelMonitorDelay();
    if (generation == SocketGeneration) ReopenMonitor();
  });
}

void TICQNet::CancelMonitorDelay() {
  if (MonitorDelay == 0) return;
  platform::Loop().RemoveTimer(MonitorDelay);
  MonitorDelay = 0;
}

void TICQNet::ReopenDataSocket() {
  DataDropped = false;
  ReleaseSocket(DataSocket_);
  std::shared_ptr<TEventSocket> socket = NewGatewaySocket();
  DataSocket_ = socket;
  socket->Connect();
}

// The session cannot go on: both connections go, then the owner hears it
// as a failed connection.
void TICQNet::GatewayFailed(TErrorType type, std::uint32_t id) {
  ReleaseSockets();
  ReportError(type, id);
  if (OnConnectError) OnConnectError(this);
}

void TICQNet::SocketConnected(TObject* Sender) {
  // The server speaks first; only the gateway mode sends on connect.
  if (!Gateway()) return;
  if (Sender == static_cast<TObject*>(MainSocket_.get())) {
    std::string request;
    bool built;
    const bool monitor = HelloSent;
    if (!monitor) {
      HelloSent = true;
      built = BuildGatewayHello(GatewayHelloHost, ProxyAuth, ProxyUserID, ProxyPass, request);
    } else {
      built =
          BuildGatewayMonitor(GatewayHost_, SessionId_, ProxyAuth, ProxyUserID, ProxyPass, request);
    }
    // A host that cannot stand in a request line is refused, not sent.
    if (!built) return GatewayFailed(ERR_PROXY, EM_HTTP_INIT_FAILED);
    MonitorSent = monitor;
    MonitorGotData = false;
    MonitorSentAt = std::chrono::steady_clock::now();
    MainSocket_->SendStr(request);
  } else if (Sender == static_cast<TObject*>(DataSocket_.get())) {
    ReadyToSend = true;
    FlushGateway();
  }
}

void TICQNet::QueueForGateway(const void* Buffer, std::uint32_t Len) {
  if (Len == 0) return;
  bool overflow;
  {
    std::lock_guard lock(OutQueue);
    // A gateway that leaves posts unanswered must not make the queue grow
    // without end: past the limit the session ends as a failed send.
    overflow = OutQueue.TotalSize() + std::size_t{Len} > SendQueueLimit;
    if (!overflow) OutQueue.AddData(Buffer, Len);
  }
  if (overflow) return GatewayFailed(ERR_SOCKET, EM_SEND_FAILED);
  if (OnPktParse) OnPktParse(this, Buffer, Len, false);
  FlushGateway();
}

// Proxies close client connections left idle, and the data connection is
// idle between posts: its close ends nothing, and a new one is opened when
// there is something to post. A close with a post outstanding still ends
// the session, so a proxy that closes every connection cannot make a loop.
bool TICQNet::DropIdleDataSocket(TObject* Sender) {
  if (!Gateway() || !ReadyToSend || !DataSocket_) return false;
  if (Sender != static_cast<TObject*>(DataSocket_.get())) return false;
  ReleaseSocket(DataSocket_);
  ReadyToSend = false;
  DataDropped = true;
  return true;
}

void TICQNet::MonitorResponse(const std::uint8_t* Data, std::uint32_t Len) {
  // A failure packet, a broken frame or the owner (a redirect, a log-off)
  // may end this session while the body is read; a new monitor request
  // would then revive what is gone, so it is sent only when the session
  // is still the one the body belongs to.
  const std::uint32_t generation = SocketGeneration;
  const bool quick = std::chrono::steady_clock::now() - MonitorSentAt < GATEWAY_QUICK_MONITOR;
  MonitorGotData = false;
  ParseGatewayResponse(Data, Len);
  if (generation != SocketGeneration) return;
  // A gateway or proxy that answers every monitor at once with nothing in
  // it would otherwise have us reconnecting as fast as we can.
  if (MonitorSent && quick && !MonitorGotData) return DelayMonitor();
  ReopenMonitor();
}

void TICQNet::ParseGatewayResponse(const std::uint8_t* Data, std::uint32_t Len) {
  const std::uint32_t generation = SocketGeneration;
  std::uint8_t packet[GATEWAY_PACKET_MAX];
  std::uint32_t offset = 0;
  while (offset < Len) {
    if (Len - offset < 2) return;
    const std::uint32_t length = (std::uint32_t{Data[offset]} << 8) | Data[offset + 1];
    if (length > GATEWAY_PACKET_MAX || length < GATEWAY_PACKET_MIN) return;
    if (length > Len - offset - 2) return;
    std::memcpy(packet, Data + offset + 2, length);
    offset += length + 2;
    HandleGatewayPacket(packet, length);
    if (generation != SocketGeneration) return;
  }
}

void TICQNet::HandleGatewayPacket(const std::uint8_t* Packet, std::uint32_t L) {
  constexpr std::uint32_t kDataOffset = 12;  // where a data packet's FLAP bytes start
  if (L > GATEWAY_PACKET_MAX) L = GATEWAY_PACKET_MAX;
  TPktBuffer pkt;
  std::memcpy(pkt.Data, Packet, L);
  pkt.Position = 0;
  ReadIntBE(pkt, 2);  // version
  const std::uint16_t type = static_cast<std::uint16_t>(ReadIntBE(pkt, 2));
  pkt.Position = static_cast<std::uint16_t>(pkt.Position + 6);

  switch (type) {
    case GATEWAY_HELLO_REPLY: {
      GatewaySeq_ = 0;
      SessionId_.clear();
      for (int i = 0; i < 4; ++i) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", ReadIntBE(pkt, 4));
        SessionId_ += digits;
      }
      ReadStr16(pkt, GatewayHost_);
      GatewayPort_ = static_cast<std::uint16_t>(ReadIntLE(pkt, 2));
      // The host goes into every later request line: one that cannot
      // stand there ends the session here.
      if (!HostFits(GatewayHost_, true)) return GatewayFailed(ERR_PROXY, EM_HTTP_INIT_FAILED);
      LoginPending = true;
      ReopenDataSocket();
      break;
    }
    case GATEWAY_DATA:
      if (L > kDataOffset) {
        MonitorGotData = true;
        ParseFlapStream(Packet + kDataOffset, L - kDataOffset);
      }
      break;
    case GATEWAY_FAILURE:
      GatewayFailed(ERR_PROXY, EM_HTTP_INIT_FAILED);
      break;
    default:
      break;
  }
}

void TICQNet::FlushGateway() {
  if (DataDropped && !DataSocket_) {
    bool queued;
    {
      std::lock_guard lock(OutQueue);
      queued = !OutQueue.Empty();
    }
    if (queued) ReopenDataSocket();  // its connection posts the queue
    return;
  }
  if (!ReadyToSend || !DataSocket_) return;
  const std::shared_ptr<TEventSocket> socket = DataSocket_;
  std::string head;
  const auto post_head = [&](std::uint32_t content_length) {
    ++GatewaySeq_;
    const std::string url =
        "http://" + GatewayHost_ + "/data?sid=" + SessionId_ + "&seq=" + Int64ToText(GatewaySeq_);
    return BuildHttpRequest("POST", url, GatewayHost_, head, ProxyUserID, ProxyPass, ProxyAuth,
                            content_length);
  };

  if (LoginPending) {
    TPktBuffer pkt;
    BuildGatewayLogin(pkt, Host, Port);
    const std::uint16_t length = pkt.Position;
    if (!post_head(length + GATEWAY_HEADER_SIZE))
      return GatewayFailed(ERR_PROXY, EM_HTTP_INIT_FAILED);
    socket->SendStr(head);
    BuildGatewayHeader(pkt, GATEWAY_LOGIN, length);
    socket->SendData(pkt.Data, pkt.Position);
    BuildGatewayLogin(pkt, Host, Port);
    socket->SendData(pkt.Data, pkt.Position);
    LoginPending = false;
    ReadyToSend = false;  // a post is now outstanding on this connection
    // What was queued before the gateway login belongs to no connection.
    std::lock_guard lock(OutQueue);
    OutQueue.Clear();
    return;
  }

  // Whole packets, as many as one post carries; the rest waits for the
  // next post.
  std::vector<std::uint8_t> body;
  {
    std::lock_guard lock(OutQueue);
    std::vector<std::uint8_t> block(TNetBuffer::kMaxNetBlock);
    while (!OutQueue.Empty()) {
      const std::uint32_t size = OutQueue.PeekData(block.data());
      if (body.size() + size > GATEWAY_POST_MAX) {
        if (!body.empty()) break;
        OutQueue.DropHead();  // never fits a post; built packets always do
        continue;
      }
      body.insert(body.end(), block.begin(), block.begin() + size);
      OutQueue.DropHead();
    }
  }
  const auto n = static_cast<std::uint32_t>(body.size());
  if (n == 0) return;
  if (!post_head(n + GATEWAY_HEADER_SIZE)) return GatewayFailed(ERR_PROXY, EM_HTTP_INIT_FAILED);
  socket->SendStr(head);
  TPktBuffer pkt;
  BuildGatewayHeader(pkt, GATEWAY_DATA, static_cast<std::uint16_t>(n));
  socket->SendData(pkt.Data, pkt.Position);
  socket->SendData(body.data(), body.size());
  ReadyToSend = false;
}

}  // namespace icq

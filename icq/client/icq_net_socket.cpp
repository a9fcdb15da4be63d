// TICQNet's sockets: which class serves which proxy type, how they are
// addressed and released, and what their events turn into.

#include <algorithm>
#include <mutex>
#include <thread>

#include "icq/client/icq_net.h"
#include "icq/sock/event_socket.h"
#include "icq/sock/proxy_socket.h"
#include "platform/main_loop.h"

namespace icq {

namespace {

std::shared_ptr<TEventSocket> NewServerSocket(TProxyType type) {
  switch (type) {
    case P_SOCKS4:
      return platform::Thread::Create<TSOCKS4Socket>();
    case P_SOCKS5:
      return platform::Thread::Create<TSOCKS5Socket>();
    case P_HTTPS:
      return platform::Thread::Create<THTTPSSocket>();
    case P_HTTP:
      return platform::Thread::Create<THTTPSocket>();
    case P_NONE:
      break;
  }
  return platform::Thread::Create<TEventSocket>();
}

}  // namespace

void TICQNet::PrepareSocket(TEventSocket& socket) {
  socket.AuthUser = ProxyUserID;
  socket.AuthPass = ProxyPass;
  socket.UseAuth = ProxyAuth;
  socket.RemoteResolve = ProxyResolve;
  socket.Language = ErrorLanguage;
  socket.SendQueueLimit = SendQueueLimit;
  socket.ReportDataSent = false;  // the server connection does not wait for sends
  socket.OnConnect = [this](TObject* s) { SocketConnected(s); };
  socket.OnSocketError = [this](TObject* s, TErrorType t, const std::string& m) {
    SocketError(s, t, m);
  };
  socket.OnDisconnect = [this](TObject* s) { SocketDisconnected(s); };
  socket.OnConnectError = [this](TObject* s) { SocketConnectError(s); };
  socket.OnDataAvailable = [this](TObject* s, const void* b, std::uint32_t n) {
    SocketDataAvailable(s, b, n);
  };
}

void TICQNet::Connect() {
  RecvCount = 0;
  HeaderDone = false;
  FrameHeader.Length = 0;
  ReleaseSockets();
  HelloSent = false;
  ReadyToSend = false;

  std::shared_ptr<TEventSocket> socket = NewServerSocket(ProxyType);
  if (ProxyType == P_NONE) {
    socket->Negotiated = true;  // no proxy stage
    socket->Host = Host;
    socket->Port = Port;
  } else if (Gateway()) {
    // The hello request goes to the gateway through the HTTP proxy; the
    // session's own host comes with the hello reply.
    socket->Host = ProxyHost;
    socket->Port = ProxyPort;
    socket->DestHost = GatewayHelloHost;
    socket->DestPort = GATEWAY_PORT;
    socket->Negotiated = false;
    std::lock_guard lock(OutQueue);
    OutQueue.Clear();
  } else {
    socket->DestHost = Host;
    socket->DestPort = Port;
    socket->Host = ProxyHost;
    socket->Port = ProxyPort;
    socket->Negotiated = false;
  }
  PrepareSocket(*socket);
  MainSocket_ = socket;
  // Connect may report a failure at once, and the handler may replace
  // MainSocket_; the local reference keeps this socket alive meanwhile.
  socket->Connect();
}

// The trace shows a sent packet once a live connection's queue has taken
// it: from there it goes out, also across a Disconnect (the socket sends
// its queue before it closes). A packet with no connection to carry it is
// dropped without a trace.
void TICQNet::SendData(const void* Buffer, std::uint32_t Len) {
  if (Gateway()) return QueueForGateway(Buffer, Len);
  if (!MainSocket_ || !MainSocket_->SendData(Buffer, Len)) return;
  if (OnPktParse) OnPktParse(this, Buffer, Len, false);
}

void TICQNet::WaitSent(std::chrono::milliseconds limit) {
  if (Gateway()) limit = std::max(limit, GATEWAY_SEND_WAIT);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto drained = [](const std::shared_ptr<TEventSocket>& socket) {
    if (!socket) return true;
    std::lock_guard lock(socket->SendQueue);
    return socket->SendQueue.TotalSize() == 0;
  };
  if (MainSocket_) MainSocket_->SendNow();
  if (DataSocket_) DataSocket_->SendNow();
  for (;;) {
    platform::Loop().ProcessSyncCalls();
    if (!MainSocket_ && MonitorDelay == 0) return;
    if (Gateway()) {
      // What is queued goes out with the next post, once the data
      // connection is ready again.
      std::lock_guard lock(OutQueue);
      if (OutQueue.Empty() && drained(DataSocket_)) return;
    } else if (drained(MainSocket_)) {
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void TICQNet::Disconnect() {
  ReleaseSockets();
  if (OnDisconnect) OnDisconnect(this);
}

void TICQNet::ReleaseSockets() {
  ++SocketGeneration;
  DataDropped = false;
  CancelMonitorDelay();
  ReleaseSocket(MainSocket_);
  ReleaseSocket(DataSocket_);
}

// Destroy ends the run and silences the socket's events; a running thread
// keeps the object alive until it has ended, so this is safe inside the
// socket's own events too.
void TICQNet::ReleaseSocket(std::shared_ptr<TEventSocket>& socket) {
  if (!socket) return;
  std::shared_ptr<TEventSocket> doomed = std::move(socket);
  socket.reset();
  doomed->Destroy();
}

void TICQNet::ReleaseOtherSocket(TObject* Sender) {
  DataDropped = false;  // the session is over: nothing reopens the data connection
  if (Sender == static_cast<TObject*>(MainSocket_.get())) {
    ReleaseSocket(DataSocket_);
  } else {
    CancelMonitorDelay();
    ReleaseSocket(MainSocket_);
  }
}

void TICQNet::SocketDataAvailable(TObject* Sender, const void* Buffer, std::uint32_t BufLen) {
  const auto* data = static_cast<const std::uint8_t*>(Buffer);
  if (Sender == static_cast<TObject*>(MainSocket_.get())) {
    if (Gateway())
      MonitorResponse(data, BufLen);
    else
      ParseFlapStream(data, BufLen);
  } else if (Gateway() && Sender == static_cast<TObject*>(DataSocket_.get())) {
    // The answer to a post; its body says nothing we need.
    ReadyToSend = false;
    ReopenDataSocket();
  }
}

void TICQNet::SocketError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg) {
  if (DropIdleDataSocket(Sender)) return;
  ReleaseOtherSocket(Sender);
  if (OnError) OnError(this, ErrorType, ErrorMsg);
  if (OnConnectError) OnConnectError(this);
}

void TICQNet::SocketConnectError(TObject* Sender) {
  ReleaseOtherSocket(Sender);
  if (OnConnectError) OnConnectError(this);
}

void TICQNet::SocketDisconnected(TObject* Sender) {
  if (DropIdleDataSocket(Sender)) return;
  ReleaseOtherSocket(Sender);
  if (OnDisconnect) OnDisconnect(this);
}

}  // namespace icq

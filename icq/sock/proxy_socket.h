#pragma once
// Proxy sockets: the handshake between the TCP connect to the proxy and the
// moment the owner may speak, then a transparent pipe. THTTPSocket frames
// the one HTTP response of a gateway request instead.
//
// Threads: as TEventSocket. The handshake runs in DoConnect and
// DoDataAvailable, on the main thread; the socket thread reads nothing more
// until DoDataAvailable has returned.

#include "icq/sock/event_socket.h"
#include "icq/sock/proxy_protocol.h"

namespace icq {

// Main thread: the handshake runs inside DoConnect and DoDataAvailable.
class TSOCKSSocket : public TEventSocket {
 protected:
  // Queues the step's requests; on success marks the path open, runs
  // DoConnect and passes on the bytes after the reply; on failure reports
  // the proxy's refusal through DoConnectError.
  void Apply(const TProxyStep& step);
};

// Main thread: SOCKS4/4a request on connect, 8-byte reply in DoDataAvailable.
class TSOCKS4Socket : public TSOCKSSocket {
 protected:
  void DoConnect() override;
  void DoDataAvailable() override;

 private:
  TSocks4Reader reader_;
};

// Main thread: SOCKS5 stages in DoConnect and DoDataAvailable.
class TSOCKS5Socket : public TSOCKSSocket {
 public:
  std::uint16_t Stage() const { return reader_.Stage(); }

 protected:
  void DoConnect() override;
  void DoDataAvailable() override;

 private:
  TSocks5Reader reader_;
};

// Main thread: HTTP CONNECT. No OnConnect is given: once the proxy has accepted, the
// owner simply starts receiving data.
class THTTPSSocket : public TEventSocket {
 protected:
  void DoConnect() override;
  void DoDataAvailable() override;

 private:
  THttpsReader reader_;
};

// Main thread: the HTTP gateway socket; the owner writes one request, this socket frames
// the response and delivers its body in one piece.
class THTTPSocket : public TEventSocket {
 protected:
  void DoConnect() override;
  void DoDataAvailable() override;
  bool AnnouncesTcpConnect() const override { return true; }
  // The proxy reaches the gateway: the destination is never looked up here
  // (a gateway host may carry a port, and a lookup could stall the thread).
  void Execute() override { TCustomSocket::Execute(); }

 private:
  THttpResponseReader reader_;
};

}  // namespace icq

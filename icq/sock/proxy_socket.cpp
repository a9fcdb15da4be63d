/*
 * Runs the proxy handshakes inside the event socket callbacks: received chunks go to a reader, and
 * the requests it returns are sent. Each DoConnect runs at the TCP connect to the proxy, with
 * Negotiated false, to start the handshake. For SOCKS it runs again from Apply once the path is
 * open, and then only its base part runs. From then on, Negotiated routes every chunk to the plain
 * TEventSocket handling.
 */
#include "icq/sock/proxy_socket.h"

namespace icq {

// Requests go out before the state is acted on, so a reply that completes one SOCKS5 stage sends
// the next request. Negotiated is set before DoConnect, so the subclass DoConnect returns after
// its base call instead of restarting the handshake.
void TSOCKSSocket::Apply(const TProxyStep& step) {
  for (const std::string& request : step.Send) SendStr(request);
  if (step.State == TProxyStep::kFailed) {
    SetError(0, step.ErrorId, step.Detail);
    DoConnectError();
  } else if (step.State == TProxyStep::kDone) {
    Negotiated = true;
    DoConnect();
    PassRest(step.Used);
  }
}

void TSOCKS4Socket::DoConnect() {
  TSOCKSSocket::DoConnect();
  if (Negotiated) return;
  reader_.Reset();
  std::vector<std::string> request;
  if (!BuildSocks4Request(Target(), request)) {
    SetError(0, EM_SOCKS4_CONNECT_FAILED);
    DoConnectError();
    return;
  }
  for (const std::string& part : request) SendStr(part);
}

void TSOCKS4Socket::DoDataAvailable() {
  if (Negotiated) return TSOCKSSocket::DoDataAvailable();
  Apply(reader_.Feed(static_cast<const unsigned char*>(RecvData), RecvLen));
}

void TSOCKS5Socket::DoConnect() {
  TSOCKSSocket::DoConnect();
  if (Negotiated) return;
  // A fresh reader per attempt takes the current target.
  reader_ = TSocks5Reader(Target());
  Apply(reader_.Start());
}

void TSOCKS5Socket::DoDataAvailable() {
  if (Negotiated) return TSOCKSSocket::DoDataAvailable();
  Apply(reader_.Feed(static_cast<const unsigned char*>(RecvData), RecvLen));
}

void THTTPSSocket::DoConnect() {
  TEventSocket::DoConnect();
  if (Negotiated) return;
  reader_.Reset();
  std::vector<std::string> lines;
  if (!BuildHttpsConnect(Target(), lines)) {
    // Nothing was asked of the proxy: the path cannot be opened.
    SetError(0, EM_CONNECT_FAILED);
    DoConnectError();
    return;
  }
  for (const std::string& line : lines) SendStr(line);
}

void THTTPSSocket::DoDataAvailable() {
  if (Negotiated) return TEventSocket::DoDataAvailable();
  const TProxyStep step = reader_.Feed(static_cast<const unsigned char*>(RecvData), RecvLen);
  if (step.State == TProxyStep::kFailed) {
    // An HTTP proxy's refusal is a socket error, not a connect error.
    SetError(0, step.ErrorId, step.Detail);
    DoError();
  } else if (step.State == TProxyStep::kDone) {
    Negotiated = true;
    PassRest(step.Used);
  }
}

void THTTPSocket::DoConnect() {
  TEventSocket::DoConnect();
  if (Negotiated) return;
  reader_.Reset();
}

// With Negotiated now set, the recursive call takes the base path and delivers the body as the
// received data.
void THTTPSocket::DoDataAvailable() {
  if (Negotiated) return TEventSocket::DoDataAvailable();
  const TProxyStep step = reader_.Feed(static_cast<const unsigned char*>(RecvData), RecvLen);
  if (step.State == TProxyStep::kFailed) {
    SetError(0, step.ErrorId, step.Detail);
    DoError();
  } else if (step.State == TProxyStep::kDone) {
    // The body in one piece; the rest of the chunk is dropped.
    Negotiated = true;
    RecvData = reader_.Body();
    RecvLen = reader_.BodyLen();
    DoDataAvailable();
  }
}

}  // namespace icq

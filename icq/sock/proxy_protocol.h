#pragma once
// The proxy handshakes as pure code: request builders and reply readers fed
// with received bytes, with no sockets or threads. The proxy sockets drive
// them; tests and fuzzers feed them directly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "icq/sock/net_util.h"

namespace icq {

// Where a reader stands after one chunk.
struct TProxyStep {
  enum TState { kPending, kDone, kFailed };
  TState State = kPending;
  // kDone: bytes of the chunk that belong to the reply; what follows them is
  // the first data of the connection.
  std::size_t Used = 0;
  std::uint32_t ErrorId = 0;      // kFailed: EM_* id of the text to report
  std::string Detail;             // appended to that text (HTTP status)
  std::vector<std::string> Send;  // requests to queue, in order
};

// What a proxy is asked to reach.
struct TProxyTarget {
  std::string DestHost;
  TIPAddress DestIP = kNoAddress;
  std::uint16_t DestPort = 0;
  std::string AuthUser;
  std::string AuthPass;
  bool UseAuth = false;
  bool RemoteResolve = false;
};

// Request builders. Each returns false, building nothing, when a field is
// too long for the request buffer (256 bytes, as the proxies expect), or
// when the host to reach holds a control character (or, for HTTP, a blank).
bool BuildSocks4Request(const TProxyTarget& target, std::vector<std::string>& out);
std::string BuildSocks5Greeting(const TProxyTarget& target);
bool BuildSocks5Auth(const TProxyTarget& target, std::string& out);
bool BuildSocks5Connect(const TProxyTarget& target, std::string& out);
bool BuildHttpsConnect(const TProxyTarget& target, std::vector<std::string>& lines);

// SOCKS4 reply: 8 bytes, status byte 1 = 0x5A grants the request.
// Main thread: fed by its proxy socket's notifications (as are the readers below).
class TSocks4Reader {
 public:
  TProxyStep Feed(const unsigned char* data, std::size_t len);
  void Reset() { ReplyLen = 0; }

 private:
  unsigned char Reply[8] = {};
  std::uint16_t ReplyLen = 0;
};

// SOCKS5 method selection, authentication and connect replies.
class TSocks5Reader {
 public:
  explicit TSocks5Reader(TProxyTarget target = {}) : target_(std::move(target)) {}
  // The greeting; resets the stage.
  TProxyStep Start();
  TProxyStep Feed(const unsigned char* data, std::size_t len);
  std::uint16_t Stage() const { return Stage_; }

 private:
  // Bytes of the connect reply, known once its address type is in.
  std::size_t ConnectReplyLength() const;

  TProxyTarget target_;
  std::uint16_t Stage_ = 0;     // 0 method, 1 authentication, 2 connect reply
  unsigned char Reply[8] = {};  // first bytes of the current reply
  std::size_t ReplyLen = 0;
};

// HTTP CONNECT reply header, at most 8192 bytes.
class THttpsReader {
 public:
  static constexpr std::size_t kResponseSize = 8192;
  TProxyStep Feed(const unsigned char* data, std::size_t len);
  void Reset() { ResponseLen = 0; }

 private:
  std::string Response;  // grows up to kResponseSize
  std::size_t ResponseLen = 0;
};

// One HTTP response to a gateway request: header, then a body of
// Content-Length bytes delivered whole. Header and body fit 65535 bytes.
class THttpResponseReader {
 public:
  static constexpr std::size_t kResponseSize = 65536;
  THttpResponseReader() : Response(kResponseSize) {}
  TProxyStep Feed(const unsigned char* data, std::size_t len);
  void Reset() { ResponseLen = ContentLength = 0; }
  // After kDone: the body.
  const unsigned char* Body() const { return Response.data(); }
  std::uint32_t BodyLen() const { return static_cast<std::uint32_t>(ResponseLen); }

 private:
  std::vector<unsigned char> Response;
  std::size_t ResponseLen = 0;
  std::uint32_t ContentLength = 0;  // 0 until a header has been read
};

// Lines of a text as a string list takes them: broken at CR LF, LF or CR.
std::vector<std::string> SplitLines(const std::string& text);
// Everything after the first blank of the first line; empty without one.
std::string HttpStatusText(const std::vector<std::string>& List);
// The number on the first "Content-Length: " line, 0 without one.
std::uint32_t HttpContentLength(const std::vector<std::string>& List);

}  // namespace icq

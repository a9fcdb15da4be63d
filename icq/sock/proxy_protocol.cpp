/*
 * Builds proxy handshake requests as byte strings and parses replies byte by byte, with no socket
 * involved. Each reader's Feed takes one received chunk and returns a TProxyStep. The step is
 * pending while the reply is incomplete, failed with an EM_* id, or done with Used counting the
 * reply's bytes so the caller can pass the rest on as connection data. TSocks5Reader chains its
 * stages inside Feed and puts each next request into Send as soon as a reply completes. The HTTP
 * readers use SplitLines, HttpStatusText and HttpContentLength once a blank line ends the header.
 */
#include "icq/sock/proxy_protocol.h"

#include <cstring>

#include "icq/lang/icq_lang.h"
#include "icq/works/gateway_packets.h"
#include "icq/works/pkt_buffer.h"

namespace icq {

namespace {

constexpr unsigned char kSocks4Version = 4;
constexpr unsigned char kSocksConnect = 1;
constexpr unsigned char kSocks4Granted = 0x5A;
constexpr unsigned char kSocks5Version = 5;
constexpr unsigned char kMethodNone = 0;
constexpr unsigned char kMethodUserPass = 2;
constexpr unsigned char kNoAcceptableMethod = 0xFF;
constexpr unsigned char kAuthVersion = 1;
constexpr unsigned char kAddrIPv4 = 1;
constexpr unsigned char kAddrDomain = 3;
constexpr unsigned char kAddrIPv6 = 4;
// Requests are built in a buffer of this size on the proxy's side too.
constexpr std::size_t kRequestBuffer = 256;

// High byte first; port 1080 (0x0438) becomes 0x04, 0x38.
void PutPort(std::string& out, std::uint16_t port) {
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xFF));
}

void PutAddress(std::string& out, TIPAddress address) {
  // Network byte order already: the bytes as they lie in memory.
  char bytes[4];
  std::memcpy(bytes, &address, 4);
  out.append(bytes, 4);
}

// Fewer than four bytes never match.
bool EndsWithBlankLine(const unsigned char* p, std::size_t len) {
  return len > 3 && p[len - 4] == '\r' && p[len - 3] == '\n' && p[len - 2] == '\r' &&
         p[len - 1] == '\n';
}

// Lowers only A to Z, with no locale, so the CONNECT status compares without regard to case.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

TProxyStep Failed(std::uint32_t id, std::string detail = {}) {
  TProxyStep step;
  step.State = TProxyStep::kFailed;
  step.ErrorId = id;
  step.Detail = std::move(detail);
  return step;
}

}  // namespace

// With RemoteResolve the request is SOCKS4a, and the NUL-terminated host name goes out as a second
// string after the user id. The user id is sent only with UseAuth.
bool BuildSocks4Request(const TProxyTarget& target, std::vector<std::string>& out) {
  const std::string user = target.UseAuth ? target.AuthUser : std::string();
  // 9 is the 8-byte fixed part plus the user id's NUL, so a 247-byte user id makes exactly 256
  // bytes.
  if (9 + user.size() > kRequestBuffer) return false;
  if (target.RemoteResolve && (target.DestHost.size() > 255 || !HostFits(target.DestHost, false)))
    return false;
  std::string request;
  request.push_back(static_cast<char>(kSocks4Version));
  request.push_back(static_cast<char>(kSocksConnect));
  PutPort(request, target.DestPort);
  if (target.RemoteResolve)
    request.append("\0\0\0\1", 4);  // 0.0.0.1: the proxy resolves the name sent after
  else
    PutAddress(request, target.DestIP);
  request += user;
  request.push_back('\0');
  out.push_back(std::move(request));
  if (target.RemoteResolve) out.push_back(target.DestHost + std::string(1, '\0'));
  return true;
}

std::string BuildSocks5Greeting(const TProxyTarget& target) {
  std::string greeting;
  greeting.push_back(static_cast<char>(kSocks5Version));
  greeting.push_back(1);  // one method offered
  greeting.push_back(static_cast<char>(target.UseAuth ? kMethodUserPass : kMethodNone));
  return greeting;
}

// 3 counts the version and the two length bytes, so user and password together may hold 253 bytes.
bool BuildSocks5Auth(const TProxyTarget& target, std::string& out) {
  if (3 + target.AuthUser.size() + target.AuthPass.size() > kRequestBuffer) return false;
  out.clear();
  out.push_back(static_cast<char>(kAuthVersion));
  out.push_back(static_cast<char>(target.AuthUser.size()));
  out += target.AuthUser;
  out.push_back(static_cast<char>(target.AuthPass.size()));
  out += target.AuthPass;
  return true;
}

// 7 counts version, command, reserved, address type, name length and two port bytes. A 249-byte
// name makes 256, so the name's length always fits its single length byte.
bool BuildSocks5Connect(const TProxyTarget& target, std::string& out) {
  if (target.RemoteResolve &&
      (7 + target.DestHost.size() > kRequestBuffer || !HostFits(target.DestHost, false)))
    return false;
  out.clear();
  out.push_back(static_cast<char>(kSocks5Version));
  out.push_back(static_cast<char>(kSocksConnect));
  out.push_back(0);
  if (target.RemoteResolve) {
    out.push_back(static_cast<char>(kAddrDomain));
    out.push_back(static_cast<char>(target.DestHost.size()));
    out += target.DestHost;
  } else {
    out.push_back(static_cast<char>(kAddrIPv4));
    PutAddress(out, target.DestIP);
  }
  PutPort(out, target.DestPort);
  return true;
}

// The host is the name when the proxy resolves it, otherwise the dotted address. The credentials
// are Base64 of "user:pass", and the last empty line ends the header.
bool BuildHttpsConnect(const TProxyTarget& target, std::vector<std::string>& lines) {
  const std::string host = target.RemoteResolve ? target.DestHost : IPToStr(target.DestIP);
  if (!HostFits(host, true)) return false;
  lines.clear();
  lines.push_back("CONNECT " + host + ":" + Int64ToText(target.DestPort) + " HTTP/1.0\r\n");
  lines.push_back("User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n");
  if (target.UseAuth)
    lines.push_back("Proxy-Authorization: Basic " +
                    Base64Encode(target.AuthUser + ":" + target.AuthPass) + "\r\n");
  lines.push_back("\r\n");
  return true;
}

// Collects exactly 8 bytes, possibly across several chunks, and examines only byte 1, the status.
// With a 12-byte chunk holding the whole reply, Used is 8 and 4 bytes are left for the connection.
TProxyStep TSocks4Reader::Feed(const unsigned char* data, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    Reply[ReplyLen++] = data[i];
    if (ReplyLen < sizeof Reply) continue;
    // Reset before the check, so the reader starts clean whether or not the request was granted.
    ReplyLen = 0;
    if (Reply[1] != kSocks4Granted) return Failed(EM_SOCKS4_CONNECT_FAILED);
    TProxyStep step;
    step.State = TProxyStep::kDone;
    step.Used = i + 1;
    return step;
  }
  return {};
}

// Restarting at stage 0 lets one reader serve a reconnect.
TProxyStep TSocks5Reader::Start() {
  Stage_ = 0;
  ReplyLen = 0;
  TProxyStep step;
  step.Send.push_back(BuildSocks5Greeting(target_));
  return step;
}

// An IPv4 reply is 10 bytes and IPv6 is 22 (4+16+2). A name reply is 7 plus the name's length, so
// an 11-byte name gives 18. Until the type or length byte has arrived, 10 is a placeholder; being
// above 5, it keeps Feed reading until that byte is in.
std::size_t TSocks5Reader::ConnectReplyLength() const {
  // Version, status, reserved, address type, address, port. The address
  // type is byte 3; a name carries its length in byte 4.
  if (ReplyLen < 4) return 10;
  switch (Reply[3]) {
    case kAddrIPv6:
      return 22;
    case kAddrDomain:
      return ReplyLen < 5 ? 10 : 7 + std::size_t{Reply[4]};
    default:
      return 10;
  }
}

// Only the first 8 bytes of a reply are stored, enough for the status, address type and name
// length; later bytes are only counted. Requests from several stages completed in one chunk
// accumulate in step.Send, in order.
TProxyStep TSocks5Reader::Feed(const unsigned char* data, std::size_t len) {
  TProxyStep step;
  for (std::size_t i = 0; i < len; ++i) {
    if (ReplyLen < sizeof Reply) Reply[ReplyLen] = data[i];
    ++ReplyLen;
    if (Stage_ == 0) {
      if (ReplyLen < 2) continue;
      if (Reply[1] == kNoAcceptableMethod) return Failed(EM_SOCKS5_NO_AUTH_METHOD);
      ReplyLen = 0;
      std::string request;
      // Any other method the proxy picks, 0 included, goes straight to the connect request.
      if (Reply[1] == kMethodUserPass) {
        if (!BuildSocks5Auth(target_, request)) return Failed(EM_SOCKS5_AUTH_FAILED);
        Stage_ = 1;
      } else {
        if (!BuildSocks5Connect(target_, request)) return Failed(EM_SOCKS5_CONNECT_FAILED);
        Stage_ = 2;
      }
      step.Send.push_back(std::move(request));
    } else if (Stage_ == 1) {
      if (ReplyLen < 2) continue;
      if (Reply[1] != 0) return Failed(EM_SOCKS5_AUTH_FAILED);
      ReplyLen = 0;
      std::string request;
      if (!BuildSocks5Connect(target_, request)) return Failed(EM_SOCKS5_CONNECT_FAILED);
      Stage_ = 2;
      step.Send.push_back(std::move(request));
    } else {
      if (ReplyLen < ConnectReplyLength()) continue;
      ReplyLen = 0;
      // Byte 0 must be version 5 and byte 1 status 0.
      if (Reply[0] != kSocks5Version || Reply[1] != 0) return Failed(EM_SOCKS5_CONNECT_FAILED);
      step.State = TProxyStep::kDone;
      step.Used = i + 1;
      return step;
    }
  }
  return step;
}

// Response.resize trims whatever a previous handshake left, since Reset only zeroes ResponseLen.
// The 8193rd header byte fails with an overflow.
TProxyStep THttpsReader::Feed(const unsigned char* data, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    if (ResponseLen >= kResponseSize) return Failed(EM_HTTP_BUFFER_OVERFLOW);
    Response.resize(ResponseLen);
    Response.push_back(static_cast<char>(data[i]));
    ++ResponseLen;
    if (!EndsWithBlankLine(reinterpret_cast<const unsigned char*>(Response.data()), ResponseLen))
      continue;
    // Any letter case passes; on failure the lowered status text goes along as Detail.
    const std::string status = AsciiLower(HttpStatusText(SplitLines(Response)));
    if (status != "200 connection established") return Failed(EM_HTTP_BAD_STATUS, status);
    TProxyStep step;
    step.State = TProxyStep::kDone;
    step.Used = i + 1;
    return step;
  }
  return {};
}

// The header is gathered until its blank line, then dropped, and the body fills the buffer from
// the front up to ContentLength bytes. While the header is incomplete, ResponseLen is at least 1
// and never equals 0. Right after a header with no Content-Length, or with 0, both values are 0
// and the step completes with an empty body.
TProxyStep THttpResponseReader::Feed(const unsigned char* data, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    if (ResponseLen >= kResponseSize) return Failed(EM_HTTP_BUFFER_OVERFLOW);
    Response[ResponseLen++] = data[i];
    if (ContentLength == 0 && EndsWithBlankLine(Response.data(), ResponseLen)) {
      const auto lines =
          SplitLines(std::string(reinterpret_cast<const char*>(Response.data()), ResponseLen));
      std::string status = HttpStatusText(lines);
      ContentLength = HttpContentLength(lines);
      // Exact match here, unlike THttpsReader, which lowers the text first.
      if (status != "200 OK") return Failed(EM_HTTP_BAD_STATUS, std::move(status));
      // A 200-byte header with Content-Length 65000 sums to 65200 and passes, while 65400 fails.
      // The 64-bit sum keeps a huge length from wrapping.
      if (std::uint64_t{ContentLength} + ResponseLen > 65535)
        return Failed(EM_HTTP_BUFFER_OVERFLOW);
      ResponseLen = 0;  // drop the header; the body starts at the front
    }
    if (ResponseLen == ContentLength) {
      TProxyStep step;
      step.State = TProxyStep::kDone;
      step.Used = i + 1;
      return step;
    }
  }
  return {};
}

// A CR followed by LF ends one line, and empty lines are kept, so "a\r\n\r\nb" yields "a", "" and
// "b". A trailing break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// "HTTP/1.0 200 OK" gives "200 OK"; only the first line is read.
std::string HttpStatusText(const std::vector<std::string>& List) {
  if (List.empty()) return {};
  const std::size_t blank = List.front().find(' ');
  return blank == std::string::npos ? std::string() : List.front().substr(blank + 1);
}

// The name must start the line and compares case-sensitively. The number is read from the space
// before it, at most 256 characters, and truncated to 32 bits.
std::uint32_t HttpContentLength(const std::vector<std::string>& List) {
  static const std::string kName = "Content-Length: ";
  for (const std::string& line : List)
    if (line.compare(0, kName.size(), kName) == 0)
      return static_cast<std::uint32_t>(TextToInt64(line.substr(kName.size() - 1, 256)));
  return 0;
}

}  // namespace icq

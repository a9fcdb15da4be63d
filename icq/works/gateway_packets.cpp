/*
 * Builds the text requests and binary packets of HTTP gateway mode. The hello and monitor builders
 * form their URLs and pass them to BuildHttpRequest, which checks URL and host with HostFits
 * before writing anything and, when auth is set, adds Basic proxy credentials made by
 * Base64Encode. The two packet builders reset a TPktBuffer and write BE fields; BuildGatewayHeader
 * writes only the header, so the caller appends the payload after it.
 */
#include "icq/works/gateway_packets.h"

#include <algorithm>

namespace icq {

std::string GATEWAY_HELLO_HOST = GATEWAY_HELLO_HOST_DEFAULT;

// Each full 3-byte group becomes four alphabet characters, six bits each from the top; a tail of
// two bytes such as "Ma" gives "TWE=", one byte "M" gives "TQ==". The reserve is the exact output
// size.
std::string Base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t group = static_cast<std::uint8_t>(data[i]) << 16 |
                                static_cast<std::uint8_t>(data[i + 1]) << 8 |
                                static_cast<std::uint8_t>(data[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t left = data.size() - i;
  if (left > 0) {
    std::uint32_t group = static_cast<std::uint8_t>(data[i]) << 16;
    if (left == 2) group |= static_cast<std::uint8_t>(data[i + 1]) << 8;
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += left == 2 ? kAlphabet[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// An empty host passes; with http false, blanks are allowed and only control bytes and DEL are
// refused.
bool HostFits(std::string_view host, bool http) {
  return std::none_of(host.begin(), host.end(), [http](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F || (http && c == ' ');
  });
}

bool BuildHttpRequest(std::string_view method, std::string_view url, std::string_view host,
                      std::string& out, std::string_view user, std::string_view password, bool auth,
                      std::uint32_t content_length) {
  out.clear();
  // Both are checked before anything is written, so on failure out stays empty from the clear
  // above.
  if (!HostFits(url, true) || !HostFits(host, true)) return false;
  out.assign(method);
  out += ' ';
  out += url;
  out += " HTTP/1.0\r\n";
  out += "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n";
  // A zero length, as in the GET requests here, leaves the line out.
  if (content_length > 0) {
    out += "content-length: ";
    out += std::to_string(content_length);
    out += "\r\n";
  }
  if (auth) {
    // user:password, so "a" and "b" give "a:b", sent as "YTpi".
    std::string credentials(user);
    credentials += ':';
    credentials += password;
    out += "Proxy-Authorization: Basic ";
    out += Base64Encode(credentials);
    out += "\r\n";
  }
  out += "cache-control: no-store, no-cache\r\n";
  out += "host: ";
  out += host;
  out += "\r\n";
  out += "connection: close\r\n";
  out += "pragma: no-cache\r\n\r\n";
  return true;
}

bool BuildGatewayHello(bool auth, std::string_view user, std::string_view password,
                       std::string& out) {
  // Reads the global at call time, so a change to GATEWAY_HELLO_HOST applies to the next hello.
  return BuildGatewayHello(GATEWAY_HELLO_HOST, auth, user, password, out);
}

bool BuildGatewayHello(std::string_view hello_host, bool auth, std::string_view user,
                       std::string_view password, std::string& out) {
  std::string url = "http://";
  url += hello_host;
  url += "/hello";
  return BuildHttpRequest("GET", url, hello_host, out, user, password, auth, 0);
}

bool BuildGatewayMonitor(std::string_view host, std::string_view session_id, bool auth,
                         std::string_view user, std::string_view password, std::string& out) {
  std::string url = "http://";
  url += host;
  url += "/monitor?sid=";
  url += session_id;
  return BuildHttpRequest("GET", url, host, out, user, password, auth, 0);
}

void BuildGatewayHeader(TPktBuffer& pkt, std::uint16_t type, std::uint16_t payload_length) {
  // A 100-byte payload gives a length word of 100 + 14 - 2 = 112: the rest of the header plus the
  // payload.
  constexpr int kLengthField = 2;
  ResetPkt(pkt);
  // The length counts what follows the length field.
  PutIntBE(pkt, static_cast<std::uint32_t>(payload_length) + GATEWAY_HEADER_SIZE - kLengthField,
           kLengthField);
  PutIntBE(pkt, GATEWAY_VERSION, 2);
  PutIntBE(pkt, type, 2);
  PutIntBE(pkt, 0, 4);  // always 00 00 00 00
  PutIntBE(pkt, 1, 4);  // always 00 00 00 01
}

void BuildGatewayLogin(TPktBuffer& pkt, std::string_view host, std::uint16_t port) {
  ResetPkt(pkt);
  PutStr16(pkt, host);
  PutIntBE(pkt, port, 2);
}

}  // namespace icq

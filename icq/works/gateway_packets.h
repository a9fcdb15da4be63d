#pragma once
// Requests and packets of the HTTP gateway mode: the FLAP stream travels in
// HTTP/1.0 requests through a plain HTTP proxy. The hello request opens a
// gateway session, monitor requests fetch server data, and POST bodies carry
// gateway packets (a 14-byte header, then the payload). Pure code: the
// server connection decides when each request goes out.

#include <cstdint>
#include <string>
#include <string_view>

#include "icq/works/pkt_buffer.h"

namespace icq {

// Host of the HTTP gateway, to which the hello request goes. A setting of
// the unit: tests and odd networks point it elsewhere (a "host:port" text
// is taken as it stands, in the URL and in the host line).
inline constexpr char GATEWAY_HELLO_HOST_DEFAULT[] = "http.proxy.icq.com";
extern std::string GATEWAY_HELLO_HOST;

// Version word of every gateway packet.
inline constexpr std::uint16_t GATEWAY_VERSION = 0x0443;
// Size of the header BuildGatewayHeader writes, length field included.
inline constexpr int GATEWAY_HEADER_SIZE = 14;

// RFC 4648 Base64, standard alphabet, "=" padding, no line breaks. Also
// the proxy sockets' Basic credentials.
std::string Base64Encode(std::string_view data);

// A host name goes into a request as it stands, so one with a control
// character (or, in an HTTP line, a blank) could end the field early or
// smuggle in further lines. False for such a host.
bool HostFits(std::string_view host, bool http);

// The request head, ending with an empty line. Header names keep the exact
// case gateways and proxies have always seen from this client. The URL and
// the host come from settings and from the gateway's replies: when either
// does not fit an HTTP line (HostFits), nothing is built, `out` is left
// empty and the result is false.
bool BuildHttpRequest(std::string_view method, std::string_view url, std::string_view host,
                      std::string& out, std::string_view user, std::string_view password, bool auth,
                      std::uint32_t content_length);

// GET http://GATEWAY_HELLO_HOST/hello.
bool BuildGatewayHello(bool auth, std::string_view user, std::string_view password,
                       std::string& out);
// The same for another gateway host (a component's own setting).
bool BuildGatewayHello(std::string_view hello_host, bool auth, std::string_view user,
                       std::string_view password, std::string& out);

// GET http://host/monitor?sid=sessionId.
bool BuildGatewayMonitor(std::string_view host, std::string_view session_id, bool auth,
                         std::string_view user, std::string_view password, std::string& out);

// Resets the buffer and writes the 14-byte packet header; the payload
// (at most 65523 bytes, as the length field is 16-bit) follows it. The
// client sends type 3 (BuildGatewayLogin's payload) and 5 (FLAP frames).
void BuildGatewayHeader(TPktBuffer& pkt, std::uint16_t type, std::uint16_t payload_length);

// Resets the buffer and writes the login payload: the server's host name,
// word-counted, then its port (BE).
void BuildGatewayLogin(TPktBuffer& pkt, std::string_view host, std::uint16_t port);

}  // namespace icq

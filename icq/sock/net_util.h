#pragma once
// Address helpers shared by the sockets: name resolution, readability test,
// the host's own address and dotted text. Safe to call from any thread.

#include <netdb.h>

#include <cstdint>
#include <string>

namespace icq {

// An IPv4 address in network byte order; all bits set means "no address".
using TIPAddress = std::uint32_t;
constexpr TIPAddress kNoAddress = 0xFFFFFFFFu;

// Dotted-decimal Name as is; otherwise the first IPv4 address getaddrinfo
// finds. kNoAddress when neither works (255.255.255.255 counts as a
// failure). `error` receives the resolver's code on failure.
TIPAddress ResolveHost(const std::string& Name, int* error = nullptr);
// Whether Socket has something to read (data, end of stream or an error)
// within the given time.
bool SocketReadable(int Socket, std::uint32_t Microseconds);
// The last IPv4 address the host's own name resolves to; kNoAddress when
// the lookup fails.
TIPAddress GetLocalIP();
std::string IPToStr(TIPAddress Address);

// The name lookup ResolveHost uses: getaddrinfo unless replaced. Tests put a
// slow one in its place; returns the one it replaces (null: getaddrinfo).
using TNameLookup = int (*)(const char* node, const char* service, const addrinfo* hints,
                            addrinfo** result);
TNameLookup SetNameLookup(TNameLookup lookup);

// The errno value of the last failed call, as the sockets record it.
int LastSocketError();

}  // namespace icq

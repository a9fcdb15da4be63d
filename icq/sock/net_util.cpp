/*
 * Wraps the system calls the socket code needs: IPv4 name resolution through a replaceable lookup
 * function, a timed readability check, the host's own address, and dotted text for an address.
 * Addresses stay in the network byte order the library returns.
 */
#include "icq/sock/net_util.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace icq {

int LastSocketError() { return errno; }

namespace {
// Atomic so the lookup hook can be swapped while the socket thread resolves; null means
// getaddrinfo is used.
std::atomic<TNameLookup> name_lookup{nullptr};
}  // namespace

// Returns the hook it replaced, so a caller can put it back.
TNameLookup SetNameLookup(TNameLookup lookup) { return name_lookup.exchange(lookup); }

TIPAddress ResolveHost(const std::string& Name, int* error) {
  in_addr dotted{};
  // A numeric address needs no lookup; one equal to kNoAddress cannot be told apart from a
  // failure, so it falls through.
  if (inet_aton(Name.c_str(), &dotted) && dotted.s_addr != kNoAddress) return dotted.s_addr;
  if (Name.empty() || Name == "255.255.255.255") {
    if (error) *error = EAI_NONAME;
    return kNoAddress;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const TNameLookup lookup = name_lookup.load();
  const int rc = (lookup ? lookup : &getaddrinfo)(Name.c_str(), nullptr, &hints, &list);
  if (rc != 0 || !list) {
    // EAI_SYSTEM means the cause is in errno, so the caller gets that errno instead of the library
    // code.
    if (error) *error = rc == EAI_SYSTEM ? errno : rc;
    if (list) freeaddrinfo(list);
    return kNoAddress;
  }
  // Only the first IPv4 result is used.
  const TIPAddress result = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return result;
}

bool SocketReadable(int Socket, std::uint32_t Microseconds) {
  pollfd pfd{Socket, POLLIN, 0};
  // E.g. 1500000 microseconds become 1 s and 500000000 ns; a timeout and a poll error both give
  // false.
  timespec timeout{static_cast<time_t>(Microseconds / 1000000),
                   static_cast<long>(Microseconds % 1000000) * 1000};
  return ppoll(&pfd, 1, &timeout, nullptr) > 0;
}

TIPAddress GetLocalIP() {
  char name[1024] = {};
  if (gethostname(name, sizeof name - 1) != 0) return kNoAddress;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return kNoAddress;
  TIPAddress last = kNoAddress;
  // The last listed address is kept, not the first.
  for (addrinfo* a = list; a; a = a->ai_next)
    last = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return last;
}

std::string IPToStr(TIPAddress Address) {
  in_addr addr{};
  addr.s_addr = Address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

}  // namespace icq

// Name resolution and address text.

#include "icq/sock/net_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

namespace {

using namespace icq;

TEST(NetUtil, ResolveHostAndDottedText) {
  struct Case {
    const char* name;
    const char* expected;  // nullptr: no address
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.20.30.40", "10.20.30.40"},
      {"localhost", "127.0.0.1"},
      {"255.255.255.255", nullptr},  // the "no address" value is a failure
      {"", nullptr},
      {"no-such-host.invalid", nullptr},
  };
  for (const Case& c : cases) {
    int error = 0;
    const TIPAddress address = ResolveHost(c.name, &error);
    if (c.expected) {
      EXPECT_EQ(IPToStr(address), c.expected) << c.name;
    } else {
      EXPECT_EQ(address, kNoAddress) << c.name;
      EXPECT_NE(error, 0) << c.name;
    }
  }
  // IPToStr takes the address in network byte order, so htonl(0x7F000001) prints as 127.0.0.1.
  EXPECT_EQ(IPToStr(htonl(0x7F000001)), "127.0.0.1");
  EXPECT_EQ(IPToStr(kNoAddress), "255.255.255.255");
}

TEST(NetUtil, LocalAddressIsTheLastOneOfTheHostName) {
  char name[256] = {};
  // Passing sizeof name - 1 keeps the last byte zero even if the name is cut short.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // If the host's own name does not resolve, GetLocalIP must return kNoAddress.
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) {
    EXPECT_EQ(GetLocalIP(), kNoAddress);
    return;
  }
  std::string last;
  // Only the last IPv4 address that getaddrinfo lists is kept, because GetLocalIP is expected to
  // return that one.
  for (addrinfo* a = list; a; a = a->ai_next)
    last = inet_ntoa(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
  freeaddrinfo(list);
  EXPECT_EQ(IPToStr(GetLocalIP()), last);
}

}  // namespace

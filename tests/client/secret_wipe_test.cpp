// After the password login has been built and handed to the connection,
// the component's Password is the only copy of the password left in the
// process, and no roasted copy is left at all.

#include <gtest/gtest.h>
#include <unistd.h>

#include "client_fixture.h"
#include "platform/secure_wipe.h"
#include "support/memory_scan.h"

namespace {

using client_test::ClientTest;
using client_test::Flap;
using memory_scan::CountMasked;

struct SecretCase {
  const char* name;
  // The password and its roasted form, each byte XOR memory_scan::kMask.
  const char* masked_hex;
  const char* masked_roasted_hex;
  // Where the searched part starts: freeing a heap block overwrites its
  // first bytes, so a long password is looked for by its tail.
  std::size_t from;
};

const SecretCase kSecretCases[] = {
    {"short, held inside the string", "11 2B 6D 79 2A 16 37 68 70 0D 22 63 2C 18",
     "E2 0D EC BD 13 90 EC FA 01 AE 9B 85 7F 62", 0},
    {"long, held on the heap",
     "0E 28 6A 2F 38 6E 3E 35 28 7C 69 77 39 35 28 28 3F 39 2E 77 32 35 28 29 3F 77 38 3B 2E 2E "
     "3F 28 23 77 29 2E 3B 2A 36 3F 7B",
     "FD 0E EB EB 01 E8 E5 A7 59 DF D0 91 6A 4F BD 54 CC 1F AF B3 0B B3 F3 BB 4E D4 81 DD 7D 54 "
     "AA 54 D0 51 A8 EA 02 AC ED AD 0A",
     24},
};

testsupport::Bytes Tail(const testsupport::Bytes& bytes, std::size_t from) {
  return testsupport::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

bool Holds(const testsupport::Bytes& frame, const testsupport::Bytes& masked) {
  for (std::size_t i = 0; i + masked.size() <= frame.size(); ++i) {
    std::size_t j = 0;
    while (j < masked.size() && (frame[i + j] ^ memory_scan::kMask) == masked[j]) ++j;
    if (j == masked.size()) return true;
  }
  return false;
}

TEST_F(ClientTest, PasswordLoginLeavesOnlyThePropertyCopy) {
  if (memory_scan::kSanitized) GTEST_SKIP() << "sanitizers keep copies of their own";
  for (const SecretCase& c : kSecretCases) {
    SCOPED_TRACE(c.name);
    const testsupport::Bytes masked = testsupport::UnhexBytes(c.masked_hex);
    const testsupport::Bytes roasted = testsupport::UnhexBytes(c.masked_roasted_hex);
    // Written straight into the property: no other clear copy exists.
    client->Password.assign(masked.size(), '\0');
    for (std::size_t i = 0; i < masked.size(); ++i)
      client->Password[i] = static_cast<char>(masked[i] ^ memory_scan::kMask);

    net->sent.clear();
    client->Login();
    net->Feed(Flap(1, testsupport::UnhexBytes("00 00 00 01")));
    ASSERT_EQ(net->sent.size(), 1u);
    ASSERT_TRUE(Holds(net->sent[0], roasted)) << "the login carries the roasted password";
    // The recording connection's copy stands for the socket's queue.
    platform::SecureWipe(net->sent[0].data(), net->sent[0].size());

    EXPECT_EQ(CountMasked(getpid(), Tail(masked, c.from)), 1u);
    EXPECT_EQ(CountMasked(getpid(), Tail(roasted, c.from)), 0u);
    platform::SecureWipe(client->Password);
    EXPECT_EQ(CountMasked(getpid(), Tail(masked, c.from)), 0u) << "the scan finds what is there";
  }
}

}  // namespace

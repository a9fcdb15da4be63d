/*
 * Shares atomic counters with the tests; each call counts its start, sleeps the current
 * lookup_stall_ms, counts its end and fails, whatever its arguments.
 */
#include "support/stalled_lookup.h"

#include <chrono>
#include <thread>

namespace testsupport {

std::atomic<int> lookups_begun{0};
std::atomic<int> lookups_ended{0};
std::atomic<int> lookup_stall_ms{2000};

int StalledLookup(const char*, const char*, const addrinfo*, addrinfo**) {
  ++lookups_begun;
  std::this_thread::sleep_for(std::chrono::milliseconds(lookup_stall_ms.load()));
  ++lookups_ended;
  return EAI_NONAME;
}

}  // namespace testsupport

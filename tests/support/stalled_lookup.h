#pragma once
// A name lookup that stalls, then fails, for tests that put it in the
// place of getaddrinfo: it counts the lookups begun and ended.

#include <netdb.h>

#include <atomic>

namespace testsupport {

extern std::atomic<int> lookups_begun;
extern std::atomic<int> lookups_ended;
// How long each lookup stalls.
extern std::atomic<int> lookup_stall_ms;

// Waits lookup_stall_ms, then answers EAI_NONAME.
int StalledLookup(const char* node, const char* service, const addrinfo* hints, addrinfo** res);

}  // namespace testsupport

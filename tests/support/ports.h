#pragma once
// Loopback ports: free ones, waiting for one to accept, connecting, and
// reading lines from what answers.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

sockaddr_in Loopback(std::uint16_t port);
// A connected socket to 127.0.0.1:port, -1 when nothing accepts.
int ConnectLoopback(std::uint16_t port);
// A port on 127.0.0.1 that nothing listens on (bound once, then released).
std::uint16_t FreePort();
// Whether 127.0.0.1:port accepts a connection within the limit.
bool WaitAccepting(std::uint16_t port, std::chrono::milliseconds limit);
// One line from fd without its line end; `pending` keeps what was read past
// it. Empty on timeout or end of stream.
std::string ReadLine(int fd, std::string& pending, std::chrono::milliseconds limit);

}  // namespace testsupport

/*
 * Starts the sandbox script with one --account pair per entry, reads the first line it prints for
 * the ports and token, and opens a control connection that shows the token. The ports are stored
 * only after every step succeeds, so ready() stays false on any failure. Control then sends one
 * line and reads one reply line on that connection.
 */
#include "support/sandbox.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "support/ports.h"

namespace testsupport {

using namespace std::chrono_literals;

Sandbox::Sandbox(const std::vector<std::string>& accounts, bool gateway) {
  std::vector<std::string> argv = {
      "python3", std::string(PARROTINE_SANDBOX_DIR) + "/oscar_sandbox.py", "--exit-on-stdin-eof"};
  for (const auto& a : accounts) {
    argv.push_back("--account");
    argv.push_back(a);
  }
  if (gateway) argv.push_back("--gateway");
  child_ = std::make_unique<ChildProcess>(argv, dir_.path() + "/sandbox.log",
                                          ChildProcess::kCaptureStdout | ChildProcess::kKeepStdin);
  // "SANDBOX login=N session=N control=N token=HEX", then " gateway=N"
  // when asked for.
  const std::string line = child_->ReadLine(15s);
  unsigned login = 0, session = 0, control = 0, gateway_at = 0;
  char token[65] = {};
  const int fields = std::sscanf(
      line.c_str(), "SANDBOX login=%u session=%u control=%u token=%64[0-9a-f] gateway=%u", &login,
      &session, &control, token, &gateway_at);
  // With a gateway the gateway= field must parse too (5 fields), otherwise 4, so a missing port or
  // token leaves the sandbox not ready.
  if (fields != (gateway ? 5 : 4)) return;
  control_fd_ = ConnectLoopback(static_cast<std::uint16_t>(control));
  if (control_fd_ < 0) return;
  token_ = token;
  // The control port serves a connection only after it has shown the token.
  if (Control("TOKEN " + token_) != "OK") {
    // The descriptor is reset so Control and the destructor treat the connection as absent.
    close(control_fd_);
    control_fd_ = -1;
    return;
  }
  login_port = static_cast<std::uint16_t>(login);
  session_port = static_cast<std::uint16_t>(session);
  control_port = static_cast<std::uint16_t>(control);
  gateway_port = static_cast<std::uint16_t>(gateway_at);
}

Sandbox::~Sandbox() {
  if (control_fd_ >= 0) close(control_fd_);
}

std::string Sandbox::Control(const std::string& line) {
  if (control_fd_ < 0) return "ERR no control connection";
  const std::string out = line + "\n";
  if (send(control_fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
    return "ERR send";
  // pending_ keeps bytes read past one reply for the next call.
  return ReadLine(control_fd_, pending_, 60s);
}

std::string Sandbox::Log() const { return dir_.Read("sandbox.log"); }

}  // namespace testsupport

#pragma once
// The Python sandbox OSCAR server as a child process, and a connection to
// its control port that has shown the token the server printed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

class Sandbox {
 public:
  // Accounts as "UIN:PASSWORD". With `gateway` the HTTP gateway runs too
  // (its port in gateway_port).
  explicit Sandbox(const std::vector<std::string>& accounts, bool gateway = false);
  ~Sandbox();
  bool ready() const { return login_port != 0; }
  // One control command; the reply line ("OK ..." or "ERR ...").
  std::string Control(const std::string& line);
  // What the server wrote to stderr, for failure messages.
  std::string Log() const;

  std::uint16_t login_port = 0;
  std::uint16_t session_port = 0;
  std::uint16_t control_port = 0;
  std::uint16_t gateway_port = 0;
  // What a control connection must send first, as "TOKEN <token>".
  const std::string& token() const { return token_; }

 private:
  TempDir dir_;
  std::string token_;
  std::unique_ptr<ChildProcess> child_;
  int control_fd_ = -1;
  std::string pending_;
};

}  // namespace testsupport

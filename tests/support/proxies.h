#pragma once
// Real proxies on a free port of 127.0.0.1, each run from a generated
// configuration in its own temporary folder until the object goes.

#include <cstdint>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

class Proxy {
 public:
  // dante: SOCKS4 and SOCKS5 without authentication (it changes users: root only).
  static Proxy Dante();
  // microsocks: SOCKS5, with user and password when both are given.
  static Proxy Socks5(const std::string& user = "", const std::string& pass = "");
  // tinyproxy: HTTP CONNECT to any port and plain HTTP requests; Basic
  // authentication when a user is given.
  static Proxy Https(const std::string& user = "", const std::string& pass = "");
  // OpenSSH dynamic forwarding (SOCKS4a): an sshd of its own and `ssh -D`
  // logged in to it as root with a fresh key (root only).
  static Proxy SshDynamic();

  Proxy(Proxy&&) = default;
  ~Proxy();
  bool ready() const { return ready_; }
  // What the proxy (and its server, for ssh) wrote, for failure messages.
  std::string Log() const;

  std::uint16_t port = 0;
  std::string why_not;   // why it could not start
  std::string log_path;  // where the proxy logs its connections

 private:
  Proxy() = default;
  // Starts argv with output to `out_name` and waits for the port.
  void Start(const std::vector<std::string>& argv, const std::string& out_name);
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ChildProcess> server_;  // sshd behind ssh -D
  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
};

}  // namespace testsupport

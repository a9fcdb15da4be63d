#pragma once
// Loopback peers for the end-to-end client tests: the Python sandbox OSCAR
// server with its control port, real proxies (microsocks, tinyproxy) run
// from generated configurations, and the sandbox's visitor client.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sandbox_test {

using namespace std::chrono_literals;

// A child process; killed and reaped on destruction.
class Child {
 public:
  // Starts argv (argv[0] a path); stdout and stderr go to log_path unless
  // capture_stdout is set, in which case stdout is a pipe read by ReadLine.
  // stdin is a pipe held open until destruction.
  Child(const std::vector<std::string>& argv, const std::string& log_path, bool capture_stdout);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0; }
  // One line of the child's stdout, without the newline; empty on timeout.
  std::string ReadLine(std::chrono::milliseconds limit);
  // Waits for the child to exit; its exit status, or -1 on timeout.
  int Wait(std::chrono::milliseconds limit);

 private:
  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
};

// Whether 127.0.0.1:port accepts a connection within the limit.
bool WaitAccepting(std::uint16_t port, std::chrono::milliseconds limit);
// A port on 127.0.0.1 that nothing listens on now.
std::uint16_t FreePort();
// The path of an installed program, empty when missing.
std::string FindProgram(const std::string& name);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// The sandbox server with accounts "UIN:PASSWORD".
class Sandbox {
 public:
  explicit Sandbox(const std::vector<std::string>& accounts);
  ~Sandbox();
  bool ready() const { return login_port != 0; }
  // One control command; the reply line ("OK ..." or "ERR ...").
  std::string Control(const std::string& line);

  std::uint16_t login_port = 0;
  std::uint16_t session_port = 0;
  std::uint16_t control_port = 0;
  // What a control connection must send first, as "TOKEN <token>".
  const std::string& token() const { return token_; }

 private:
  TempDir dir_;
  std::string token_;
  Child* child_ = nullptr;
  int control_fd_ = -1;
  std::string pending_;
};

// A real proxy on a free port of 127.0.0.1.
class Proxy {
 public:
  // microsocks: SOCKS5, with user and password when both are given.
  static Proxy Socks5(const std::string& user = "", const std::string& pass = "");
  // tinyproxy: HTTP CONNECT to any port.
  static Proxy Https();
  Proxy(Proxy&&) = default;
  ~Proxy();
  bool ready() const { return ready_; }
  std::uint16_t port = 0;
  std::string why_not;   // why it could not start
  std::string log_path;  // where the proxy logs its connections

 private:
  Proxy() = default;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<Child> child_;
  bool ready_ = false;
};

}  // namespace sandbox_test

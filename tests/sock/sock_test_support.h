#pragma once
// Loopback helpers for the socket tests: a raw listener, a scripted peer
// that writes and expects exact bytes, an echo server and an event
// recorder. Hex, ports and pumping come from tests/support.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "icq/sock/event_socket.h"
#include "support/hex.h"
#include "support/ports.h"
#include "support/pump.h"

namespace socktest {

using namespace std::chrono_literals;
using testsupport::FreePort;
using testsupport::LowerHex;
using testsupport::Pump;
using testsupport::PumpFor;
using testsupport::Unhex;

// A listening socket on 127.0.0.1 at an ephemeral port.
class Listener {
 public:
  Listener();
  ~Listener();
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  // Accepts one connection, -1 after the timeout.
  int Accept(std::chrono::milliseconds limit = 5000ms);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Reads exactly n bytes (less on end of stream, error or timeout).
std::string ReadExactly(int fd, std::size_t n, std::chrono::milliseconds limit = 5000ms);
bool WriteAll(int fd, const std::string& bytes);
// ReadExactly on a helper thread while the main loop runs, for reads that
// need the socket thread's notifications to go through first.
std::string ReadPumping(int fd, std::size_t n, std::chrono::milliseconds limit = 5000ms);
// Closes with a reset instead of a normal end of stream.
void CloseWithReset(int fd);

// Accepts one connection and plays a script: expect exact bytes, send
// bytes (each Send is one write), pause, close or reset.
class ScriptedPeer {
 public:
  struct Step {
    enum Kind { kExpect, kExpectHeader, kSend, kPause, kClose, kReset } kind;
    std::string bytes;
    int ms = 0;
  };
  static Step Expect(const std::string& hex) { return {Step::kExpect, Unhex(hex), 0}; }
  static Step ExpectText(const std::string& text) { return {Step::kExpect, text, 0}; }
  // An HTTP header (up to its blank line) that starts with the given text.
  static Step ExpectHeader(const std::string& start) { return {Step::kExpectHeader, start, 0}; }
  static Step Send(const std::string& hex) { return {Step::kSend, Unhex(hex), 0}; }
  static Step SendText(const std::string& text) { return {Step::kSend, text, 0}; }
  static Step Pause(int ms) { return {Step::kPause, {}, ms}; }
  static Step Close() { return {Step::kClose, {}, 0}; }
  static Step Reset() { return {Step::kReset, {}, 0}; }

  explicit ScriptedPeer(std::vector<Step> script);
  ~ScriptedPeer();
  std::uint16_t port() const { return listener_.port(); }
  // Waits for the script to end; empty when every expectation held.
  std::string Finish();
  // Bytes received after the script, collected until the peer closes.
  bool done() const { return done_; }

 private:
  void Run();
  Listener listener_;
  std::vector<Step> script_;
  std::string error_;
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Accepts any number of clients; greets each with "HELLO\n", then echoes.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  std::uint16_t port() const { return listener_.port(); }

 private:
  void Run();
  Listener listener_;
  int wake_fd_ = -1;
  std::thread thread_;
};

// Records a socket's events in order, as short texts.
// Sockets still running when the recorder goes are destroyed with it, so no
// event reaches a recorder of a finished test.
struct Recorder {
  ~Recorder();
  std::vector<std::weak_ptr<platform::Thread>> attached;
  std::vector<std::string> events;
  std::string data;  // all received bytes
  void Attach(icq::TEventSocket& socket);
  bool Has(const std::string& event) const;
  std::size_t Count(const std::string& event) const;
  std::string Joined() const;
};

}  // namespace socktest

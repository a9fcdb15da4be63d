#pragma once
// A server connection that records instead of using sockets, for the
// component's tests: sent packets are kept, server bytes are fed in by the
// test through the real FLAP reassembly.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "icq/client/icq_net.h"
#include "support/hex.h"

namespace testsupport {

class RecordingNet : public icq::TICQNet {
 public:
  // With a pretend connection, Connect opens one, sends are recorded (and
  // traced, as a real socket would) only while it is open, and Disconnect
  // closes it and reports as the real one does; both release the (absent)
  // sockets, which ends the chunk being parsed. Without one, Connect and
  // Disconnect do nothing and every send is recorded.
  explicit RecordingNet(bool pretend_connection = true) : pretend_(pretend_connection) {}

  void Connect() override;
  void SendData(const void* Buffer, std::uint32_t Len) override;
  void Disconnect() override;
  // Feeds raw server bytes through the reassembly.
  void Feed(const Bytes& bytes);

  // Called with each recorded packet, so a test can log it in order with
  // the component's events.
  std::function<void(const Bytes&)> on_sent;

  bool open = false;
  int connects = 0;
  int disconnects = 0;
  int dropped = 0;
  std::vector<std::string> targets;  // "host:port" of each Connect
  std::vector<Bytes> sent;

 private:
  bool pretend_;
};

}  // namespace testsupport

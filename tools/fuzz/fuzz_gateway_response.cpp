// Arbitrary HTTP gateway response bodies through ParseGatewayResponse and
// HandleGatewayPacket, into the FLAP reassembly and, when asked, the
// component's dispatcher behind it. No sockets: the connection's socket
// steps only count.
//
// Input: byte 0 chooses the setup (bit 0: a component behind the
// connection, logged in through the gateway first; bit 1: also hand the
// rest to HandleGatewayPacket as one packet; bit 2: send a message at the
// end), the rest is one response body.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "icq/client/icq_client.h"
#include "platform/main_loop.h"

namespace {

class GatewayNet : public icq::TICQNet {
 public:
  void Connect() override { ++steps; }
  void Disconnect() override {
    ReleaseSockets();
    if (OnDisconnect) OnDisconnect(this);
  }
  void Body(const std::vector<std::uint8_t>& b) {
    ParseGatewayResponse(b.data(), static_cast<std::uint32_t>(b.size()));
  }
  std::size_t steps = 0;

 protected:
  void ReopenMonitor() override { ++steps; }
  void ReopenDataSocket() override { ++steps; }
};

// A type-5 packet around FLAP bytes.
std::vector<std::uint8_t> Data(std::vector<std::uint8_t> flap) {
  const std::size_t length = 12 + flap.size();
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length),
                                   0x04,
                                   0x43,
                                   0,
                                   icq::GATEWAY_DATA,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   1};
  out.insert(out.end(), flap.begin(), flap.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // What the component leaves to the main loop (sessions deleted later)
  // runs before the next input, as it would in the bot.
  struct Pump {
    ~Pump() { platform::Loop().PumpPending(); }
  } pump;
  const std::uint8_t setup = data[0];
  ++data;
  --size;

  auto owned = std::make_unique<GatewayNet>();
  GatewayNet* net = owned.get();
  icq::TICQClient client(std::move(owned));
  client.UIN = 1234;
  client.Password = "pw";
  client.ProxyType = icq::P_HTTP;
  client.ProxyHost = "127.0.0.1";
  client.ProxyPort = 1;
  std::size_t events = 0;
  client.OnError = [&](icq::TObject*, icq::TErrorType, const std::string&) { ++events; };
  client.OnConnectionFailed = [&](icq::TObject*) { ++events; };
  client.OnPktParse = [&](icq::TObject*, const void*, std::uint32_t n, bool) { events += n; };
  if (!(setup & 1)) net->OnHandlePacket = nullptr;

  client.Login();
  if (setup & 1) {
    // The login server's hello and redirect, then the session server's
    // hello, each in a data packet of its own.
    net->Body(Data({icq::FLAP_MARKER, 1, 0, 1, 0, 4, 0, 0, 0, 1}));
    net->Body(Data({icq::FLAP_MARKER,
                    4,
                    0,
                    2,
                    0,
                    17,
                    0,
                    1,
                    0,
                    1,
                    '1',
                    0,
                    5,
                    0,
                    3,
                    'h',
                    ':',
                    '9',
                    0,
                    6,
                    0,
                    1,
                    0xCC}));
    net->Body(Data({icq::FLAP_MARKER, 1, 0, 1, 0, 4, 0, 0, 0, 1}));
  }

  net->ParseGatewayResponse(data, static_cast<std::uint32_t>(size));
  if (setup & 2) net->HandleGatewayPacket(data, static_cast<std::uint32_t>(size));
  if (setup & 4) client.SendMsg(42, "reply");
  (void)events;
  return 0;
}

// Arbitrary server bytes through the FLAP reassembly into the component's
// dispatcher, before and after a completed login. No sockets: a fake
// connection swallows what the component sends.
//
// Input: byte 0 chooses the setup (bit 0: log in first; bit 1:
// registration mode; bits 2-3: proxy type; bit 4: log off at the end;
// bit 5: also hand the bytes straight to HandlePacket as one frame of
// every channel; bit 6: with the direct connection manager, which listens
// on a port and so costs a thread per input), byte 1 the chunk size, the rest is the server's
// stream.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "icq/client/icq_client.h"
#include "platform/main_loop.h"

namespace {

class NullNet : public icq::TICQNet {
 public:
  void Connect() override { open = true; }
  void SendData(const void* Buffer, std::uint32_t Len) override {
    if (!open) return;
    if (OnPktParse) OnPktParse(this, Buffer, Len, false);
    sent += Len;
  }
  void Disconnect() override {
    open = false;
    if (OnDisconnect) OnDisconnect(this);
  }
  void Feed(const std::vector<std::uint8_t>& b) {
    ParseFlapStream(b.data(), static_cast<std::uint32_t>(b.size()));
  }
  bool open = false;
  std::size_t sent = 0;
};

std::vector<std::uint8_t> Frame(icq::TFlapChannel channel, std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> out = {icq::FLAP_MARKER,
                                   static_cast<std::uint8_t>(channel),
                                   0,
                                   1,
                                   static_cast<std::uint8_t>(data.size() >> 8),
                                   static_cast<std::uint8_t>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<std::uint8_t> Snac(icq::TSnacId snac) {
  return Frame(icq::TFlapChannel::kSnac,
               {static_cast<std::uint8_t>(snac.Family >> 8), static_cast<std::uint8_t>(snac.Family),
                static_cast<std::uint8_t>(snac.SubType >> 8),
                static_cast<std::uint8_t>(snac.SubType), 0, 0, 0, 0, 0, 0});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // What the component leaves to the main loop (sessions deleted later)
  // runs before the next input, as it would in the bot.
  struct Pump {
    ~Pump() { platform::Loop().PumpPending(); }
  } pump;
  const std::uint8_t setup = data[0];
  const std::size_t chunk = data[1] == 0 ? size : data[1];
  data += 2;
  size -= 2;

  auto owned = std::make_unique<NullNet>();
  NullNet* net = owned.get();
  icq::TICQClient client(std::move(owned));
  client.UIN = 1234;
  client.Password = "pw";
  client.ProxyType = static_cast<icq::TProxyType>((setup >> 2) & 3);
  client.DisableDirectConnections = (setup & 0x40) == 0;
  client.SetContactList({"1", "x", "99999999999"});
  std::size_t events = 0;
  client.OnError = [&](icq::TObject*, icq::TErrorType, const std::string&) { ++events; };
  client.OnConnectionFailed = [&](icq::TObject*) { ++events; };
  client.OnUserOffline = [&](icq::TObject*, const std::string& uin) { events += uin.size(); };
  client.OnPktParse = [&](icq::TObject*, const void*, std::uint32_t n, bool) { events += n; };

  client.Login();
  if (setup & 1) {
    // Hello, the redirect (TLVs 1, 5 and 6), the session server's hello,
    // then the server's side of the SNAC exchange.
    using icq::TFlapChannel;
    net->Feed(Frame(TFlapChannel::kLogin, {0, 0, 0, 1}));
    net->Feed(Frame(TFlapChannel::kClose,
                    {0, 1, 0, 1, '1', 0, 5, 0, 3, 'h', ':', '9', 0, 6, 0, 1, 0xCC}));
    net->Feed(Frame(TFlapChannel::kLogin, {0, 0, 0, 1}));
    net->Feed(Snac(icq::SNAC_FAMILIES));
    net->Feed(Snac(icq::SNAC_FAMILY_VERSIONS_REPLY));
    net->Feed(Snac(icq::SNAC_RATE_INFO));
    net->Feed(Snac(icq::SNAC_PRIVACY_RIGHTS));
  }
  if (setup & 2) client.SetRegistering(true, "reg");

  for (std::size_t at = 0; at < size; at += chunk) {
    const std::size_t n = size - at < chunk ? size - at : chunk;
    net->ParseFlapStream(data + at, static_cast<std::uint32_t>(n));
  }

  if (setup & 0x20) {
    icq::TFlapFrame frame;
    frame.Header.Marker = icq::FLAP_MARKER;
    frame.Header.Length = static_cast<std::uint16_t>(size < 8192 ? size : 8192);
    frame.Data = data;
    for (icq::TFlapChannel channel :
         {icq::TFlapChannel::kLogin, icq::TFlapChannel::kSnac, icq::TFlapChannel::kClose}) {
      frame.Header.Channel = static_cast<std::uint8_t>(channel);
      client.HandlePacket(frame);
    }
  }
  client.SendMsg(42, "reply");
  if (setup & 0x10) client.LogOff();
  (void)events;
  return 0;
}

// Feeds arbitrary bytes to a direct connection session as if a peer sent
// them: the framing, the handshake, and every packet it hands on, through
// the manager to the component's peer-packet handler (unscrambling
// included). The same bytes also go straight to the handler as one packet,
// scrambled first so that its check word verifies and the parsing behind
// it is reached.
//
// Input: byte 0 holds the settings (bit 0: events assigned, bit 1:
// rich-text conversion, bit 2: scramble the direct packet), byte 1 the
// chunk size the session receives the rest in (0: all at once).

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "icq/client/icq_client.h"
#include "icq/direct/dc_manager.h"
#include "icq/works/peer_packets.h"
#include "platform/main_loop.h"

namespace {

constexpr std::uint32_t kOwnUIN = 1001;
constexpr std::uint32_t kPeerUIN = 1002;
constexpr std::uint32_t kCookie = 0x11223344;

class NoNet : public icq::TICQNet {
 public:
  void Connect() override {}
  void Disconnect() override {}
  void SendData(const void*, std::uint32_t) override {}
};

volatile std::size_t g_sink;

std::size_t Sink(const std::string& s) {
  std::size_t sum = 0;
  for (char c : s) sum += static_cast<unsigned char>(c);
  return sum;
}

struct World {
  World() : client(std::make_unique<NoNet>()) {
    platform::Loop().BindToCurrentThread();
    client.UIN = kOwnUIN;
    client.Login();
    dc = client.DirectControl();
    using S = const std::string&;
    using icq::TObject;
    client.OnMessageRecv = [](TObject*, S m, S u) { g_sink = Sink(m) + Sink(u); };
    client.OnURLRecv = [](TObject*, S d, S url, S u) { g_sink = Sink(d) + Sink(url) + Sink(u); };
    client.OnContactListRecv = [](TObject*, S u, icq::TStringList l) {
      std::size_t sum = Sink(u);
      for (const auto& s : l) sum += Sink(s);
      g_sink = sum;
    };
    client.OnContactListRequest = [](TObject*, S u, S r) { g_sink = Sink(u) + Sink(r); };
    client.OnFTRequest = [](TObject*, icq::TFTRequestRec& r) {
      g_sink = Sink(r.Description) + Sink(r.FileName) + r.Port;
    };
    client.OnDirectPacketAck = [](TObject*, std::uint16_t id) { g_sink = id; };
    client.OnError = [](TObject*, icq::TErrorType, S m) { g_sink = Sink(m); };
    client.OnPktDirectParse = [](TObject*, const void* b, std::uint32_t n, bool, std::uint32_t) {
      std::size_t sum = 0;
      for (std::uint32_t i = 0; i < n; ++i) sum += static_cast<const std::uint8_t*>(b)[i];
      g_sink = sum;
    };
    saved = {client.OnMessageRecv, client.OnURLRecv};
  }
  icq::TICQClient client;
  icq::TDirectControl* dc = nullptr;
  std::pair<icq::TOnMsgProc, icq::TOnURLProc> saved;
};

World& TheWorld() {
  static World* world = new World();  // lives for the whole run
  return *world;
}

// A session on one end of a socket pair, as the manager makes it for an
// accepted connection; the other end is returned.
icq::TicqBaseDC* NewSession(icq::TDirectControl& dc, int& far_end) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  far_end = fds[1];
  auto socket = std::make_unique<icq::TMySocket>();
  socket->AttachHandle(fds[0]);
  const std::size_t before = dc.Sessions.size();
  dc.HandleIncoming(dc.Server.get(), std::move(socket));
  if (dc.Sessions.size() == before) return nullptr;
  icq::TicqBaseDC* session = dc.Sessions.back().get();
  platform::Loop().PumpUntil([&] { return session->Socket->Connected(); },
                             std::chrono::milliseconds(2000));
  return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  World& w = TheWorld();
  const std::uint8_t flags = data[0];
  const std::size_t chunk = data[1] == 0 ? size : data[1];
  data += 2;
  size -= 2;
  w.client.OnMessageRecv = (flags & 1) ? w.saved.first : nullptr;
  w.client.OnURLRecv = (flags & 1) ? w.saved.second : nullptr;
  w.client.ConvertToPlaintext = (flags & 2) != 0;
  w.dc->AddContact(kPeerUIN, kCookie, 0x0100007F, 0x0100007F, 0x1F40);

  int far_end = -1;
  if (icq::TicqBaseDC* session = NewSession(*w.dc, far_end)) {
    for (std::size_t at = 0; at < size && !session->Released(); at += chunk)
      session->HandleData(session->Socket.get(), -1, data + at, std::min(chunk, size - at));
    if (!session->Released()) session->HandleClosed(session->Socket.get());
  }
  if (far_end != -1) close(far_end);

  // The same bytes as one packet behind a length prefix.
  icq::TPktBuffer pkt;
  const std::size_t len = std::min<std::size_t>(size + 2, icq::PKT_BUFFER_SIZE);
  pkt.Data[0] = static_cast<std::uint8_t>(size);
  pkt.Data[1] = static_cast<std::uint8_t>(size >> 8);
  std::memcpy(pkt.Data + 2, data, len - 2);
  if ((flags & 4) && len > 13) {
    std::uint32_t r = 12345;
    icq::EncryptPeerPacket(pkt.Data + 2, len - 2, icq::PEER_PROTOCOL_VERSION,
                           [&r] { return r = (r * 1103515245u + 12345u) % 65535u; });
  }
  pkt.Position = static_cast<std::uint16_t>(len);
  w.client.HandleDirectPacket(nullptr, kPeerUIN, pkt, static_cast<std::uint16_t>(len));

  // Released sessions go from the main loop.
  platform::Loop().PumpPending();
  return 0;
}

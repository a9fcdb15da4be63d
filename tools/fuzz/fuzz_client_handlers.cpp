// Feeds arbitrary SNAC data to the server-packet handlers through the
// component's dispatcher. Input: byte 0 picks a row of the component's own
// dispatch table, byte 1 the settings (events assigned or not, rich-text
// conversion, an away message), the rest is the SNAC data after the header.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "icq/client/icq_client.h"

namespace {

// Checks every packet the handlers send: one whole FLAP frame.
class CheckingNet : public icq::TICQNet {
 public:
  // Both do nothing: no socket exists, and handlers are driven directly through HandlePacket.
  void Connect() override {}
  void Disconnect() override {}
  // Traps on a buffer shorter than a FLAP header, longer than a packet buffer, or not starting
  // with the marker.
  void SendData(const void* Buffer, std::uint32_t Len) override {
    const auto* b = static_cast<const std::uint8_t*>(Buffer);
    if (Len < icq::FLAP_HEADER_SIZE || Len > icq::PKT_BUFFER_SIZE || b[0] != icq::FLAP_MARKER)
      __builtin_trap();
    // Bytes 4 and 5 hold the big-endian data length, so b[4]=0, b[5]=10 requires Len to be 10 plus
    // the header size; a frame whose length field disagrees traps.
    if (((b[4] << 8) | b[5]) + icq::FLAP_HEADER_SIZE != static_cast<int>(Len)) __builtin_trap();
  }
};

// Exposes the protected route table so each input picks a row of the component's real dispatch
// table, not a SNAC id of its own.
class FuzzClient : public icq::TICQClient {
 public:
  FuzzClient() : icq::TICQClient(std::make_unique<CheckingNet>()) {}
  using icq::TICQClient::SnacRoutes;
  // Outstanding information requests, as before every input.
  void ResetRequests() {
    // Handlers change these lists as replies arrive, so each input is refilled with the same lists
    // and does not depend on what earlier inputs consumed.
    InfoRequestUINs = {"0=1", "2=12345", "5=888"};
    ShortInfoRequestUINs = {"0=1", "2=12345", "5=777"};
  }
};

// Touches every byte of what an event hands over, so that a bad text or
// list shows up under the sanitizers.
std::size_t Sink(const std::string& s) {
  // Each char is widened as unsigned char, so bytes above 127 add 128 to 255 rather than negative
  // values.
  std::size_t sum = 0;
  for (char c : s) sum += static_cast<unsigned char>(c);
  return sum;
}
std::size_t Sink(const icq::TStringList& list) {
  std::size_t sum = 0;
  for (const auto& s : list) sum += Sink(s);
  return sum;
}

// volatile stops the compiler from dropping the sums and with them the reads of every argument.
volatile std::size_t g_sink;

// Each handler reads every string and list it is given, so a bad pointer or length in any argument
// is touched under the sanitizers.
void AssignEvents(icq::TICQClient& c) {
  using S = const std::string&;
  using icq::TObject;
  c.OnMessageRecv = [](TObject*, S m, S u) { g_sink = Sink(m) + Sink(u); };
  c.OnURLRecv = [](TObject*, S d, S u, S n) { g_sink = Sink(d) + Sink(u) + Sink(n); };
  c.OnWPagerRecv = [](TObject*, S a, S b, S d, S m) {
    g_sink = Sink(a) + Sink(b) + Sink(d) + Sink(m);
  };
  c.OnAutoMsgResponse = [](TObject*, S u, std::uint16_t, std::uint8_t, S m) {
    g_sink = Sink(u) + Sink(m);
  };
  c.OnFTRequest = [](TObject*, icq::TFTRequestRec& r) {
    g_sink = Sink(r.Description) + Sink(r.FileName) + r.FileSize;
  };
  c.OnContactListRequest = [](TObject*, S u, S r) { g_sink = Sink(u) + Sink(r); };
  c.OnContactListRecv = [](TObject*, S u, icq::TStringList l) { g_sink = Sink(u) + Sink(l); };
  c.OnSMSReply = [](TObject*, S a, S b, S t, S x) {
    g_sink = Sink(a) + Sink(b) + Sink(t) + Sink(x);
  };
  c.OnStatusChange = [](TObject*, S u, std::uint32_t s) { g_sink = Sink(u) + s; };
  c.OnOnlineInfo = [](TObject*, S u, std::uint16_t, S i, S e, double, std::uint16_t, std::uint32_t,
                      std::uint32_t, std::uint8_t,
                      std::uint8_t) { g_sink = Sink(u) + Sink(i) + Sink(e); };
  c.OnUserOffline = [](TObject*, S u) { g_sink = Sink(u); };
  c.OnMsgAck = [](TObject*, S u, std::uint16_t) { g_sink = Sink(u); };
  c.OnAdvancedMsgAck = [](TObject*, S u, std::uint16_t, std::uint8_t, S m) {
    g_sink = Sink(u) + Sink(m);
  };
  c.OnOfflineMsgRecv = [](TObject*, double, S m, S u) { g_sink = Sink(m) + Sink(u); };
  c.OnOfflineURLRecv = [](TObject*, double, S d, S l, S u) {
    g_sink = Sink(d) + Sink(l) + Sink(u);
  };
  c.OnSMSRefused = [](TObject*) { g_sink = 1; };
  c.OnInfoChanged = [](TObject*, icq::TInfoType t, bool ok) { g_sink = t + ok; };
  c.OnAuthorizationChangedOk = [](TObject*) { g_sink = 2; };
  c.OnSMSAck = [](TObject*, S a, S b, S d, bool) { g_sink = Sink(a) + Sink(b) + Sink(d); };
  c.OnUnregisterOk = [](TObject*) { g_sink = 3; };
  c.OnUnregisterBadPassword = [](TObject*) { g_sink = 4; };
  c.OnUserInfoShort = [](TObject*, S u, S n, S f, S l, S e, bool, bool) {
    g_sink = Sink(u) + Sink(n) + Sink(f) + Sink(l) + Sink(e);
  };
  c.OnUserFound = [](TObject*, S u, S n, S f, S l, S e, std::uint16_t, std::uint8_t, std::uint8_t,
                     bool, bool) { g_sink = Sink(u) + Sink(n) + Sink(f) + Sink(l) + Sink(e); };
  c.OnUserNotFound = [](TObject*) { g_sink = 5; };
  c.OnUserGeneralInfo = [](TObject*, S a, S b, S d, S e, S f, S g, S h, S i, S j, S k, S l, S m,
                           S n, std::uint8_t, bool) {
    g_sink = Sink(a) + Sink(b) + Sink(d) + Sink(e) + Sink(f) + Sink(g) + Sink(h) + Sink(i) +
             Sink(j) + Sink(k) + Sink(l) + Sink(m) + Sink(n);
  };
  c.OnUserWorkInfo = [](TObject*, S a, S b, S d, S e, S f, S g, S h, S i, S j, S k, S l, S m, S n) {
    g_sink = Sink(a) + Sink(b) + Sink(d) + Sink(e) + Sink(f) + Sink(g) + Sink(h) + Sink(i) +
             Sink(j) + Sink(k) + Sink(l) + Sink(m) + Sink(n);
  };
  c.OnUserInfoMore = [](TObject*, S u, std::uint16_t, std::uint8_t, S h, std::uint16_t,
                        std::uint16_t, std::uint16_t, S a, S b,
                        S d) { g_sink = Sink(u) + Sink(h) + Sink(a) + Sink(b) + Sink(d); };
  c.OnUserInfoAbout = [](TObject*, S u, S a) { g_sink = Sink(u) + Sink(a); };
  c.OnUserInfoMoreEmails = [](TObject*, S u, icq::TStringList l) { g_sink = Sink(u) + Sink(l); };
  c.OnUserInfoInterests = [](TObject*, S u, icq::TStringList l) { g_sink = Sink(u) + Sink(l); };
  c.OnUserInfoBackground = [](TObject*, S u, icq::TStringList p, icq::TStringList a) {
    g_sink = Sink(u) + Sink(p) + Sink(a);
  };
  c.OnServerListRecv = [](TObject*, icq::TSrvContactList list) {
    std::size_t sum = 0;
    for (const auto& r : list) {
      // Traps when a server-list name or extra field is longer than 255 bytes.
      if (r.Name.size() > 255 || r.Extra.size() > 255) __builtin_trap();
      sum += Sink(r.Name) + Sink(r.Extra) + r.UIN;
    }
    g_sink = sum;
  };
  c.OnSSLChangeResponse = [](TObject*, std::uint16_t code) { g_sink = code; };
  c.OnAuthRequest = [](TObject*, S u, S r) { g_sink = Sink(u) + Sink(r); };
  c.OnAuthResponse = [](TObject*, S u, bool, S r) { g_sink = Sink(u) + Sink(r); };
  c.OnAddedYou = [](TObject*, S u) { g_sink = Sink(u); };
  c.OnNewUINRegistered = [](TObject*, S u) { g_sink = Sink(u); };
  c.OnNewUINRefused = [](TObject*) { g_sink = 6; };
  c.OnError = [](TObject*, icq::TErrorType, S m) { g_sink = Sink(m); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Fewer than two bytes leave no route or settings byte, so the input is skipped.
  if (size < 2) return 0;
  const auto routes = FuzzClient::SnacRoutes();
  // The first byte wraps modulo the table size: with 40 rows, byte 45 picks row 5.
  const icq::TSnacId route = routes[data[0] % routes.size()].Snac;
  const std::uint8_t settings = data[1];
  data += 2;
  size -= 2;
  // The server connection never delivers more than 8192 data bytes.
  const std::size_t body = std::min<std::size_t>(size, icq::FLAP_MAX_DATA - icq::SNAC_HEADER_SIZE);

  // Only the family and subtype are written below; the rest of the SNAC header stays zero from
  // value-initialisation.
  std::vector<std::uint8_t> frame_data(icq::SNAC_HEADER_SIZE + body);
  frame_data[0] = static_cast<std::uint8_t>(route.Family >> 8);
  frame_data[1] = static_cast<std::uint8_t>(route.Family);
  frame_data[2] = static_cast<std::uint8_t>(route.SubType >> 8);
  frame_data[3] = static_cast<std::uint8_t>(route.SubType);
  // Skipped when the body is empty, so no copy is made from data at its end.
  if (body) std::memcpy(frame_data.data() + icq::SNAC_HEADER_SIZE, data, body);

  // One component for every input: building one per input costs more than
  // the handlers themselves. What the handlers change is reset here.
  static FuzzClient silent;
  // Built once on first use; the silent component keeps no handlers, so both the assigned and
  // unassigned paths are reached.
  static FuzzClient& listening = []() -> FuzzClient& {
    static FuzzClient c;
    AssignEvents(c);
    return c;
  }();
  // Settings bit 0 picks the component with handlers assigned.
  FuzzClient& client = (settings & 1) ? listening : silent;
  client.ResetRequests();
  client.ConvertToPlaintext = (settings & 2) != 0;
  // Bit 2 sets an away message for handlers that reply with it.
  if (settings & 4) client.AutoAwayMessage = "away for now";
  client.UIN = 123456;

  icq::TFlapFrame frame;
  frame.Header.Marker = icq::FLAP_MARKER;
  frame.Header.Channel = static_cast<std::uint8_t>(icq::TFlapChannel::kSnac);
  // The length covers header plus body, never more than FLAP_MAX_DATA after the cap above.
  frame.Header.Length = static_cast<std::uint16_t>(frame_data.size());
  frame.Data = frame_data.data();
  // Dispatches through the same path as a frame taken from the stream.
  client.HandlePacket(frame);
  return 0;
}

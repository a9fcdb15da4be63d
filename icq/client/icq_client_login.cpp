// The FLAP dispatcher and the login sequence: hello, login-server reply and
// redirect, the SNAC exchange up to the client-ready packet.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "icq/client/icq_client.h"
#include "icq/direct/dc_manager.h"
#include "icq/sock/net_util.h"
#include "icq/works/session_packets.h"
#include "icq/works/status.h"
#include "platform/secure_wipe.h"

namespace icq {

namespace {

constexpr std::uint16_t kHelloLength = 4;  // the protocol version
// Redirects followed in one login; one more is a malformed reply.
constexpr int kMaxRedirects = 3;

// TLVs of the login server's reply, besides TLV_SCREEN_NAME and TLV_COOKIE.
constexpr std::uint16_t kTlvErrorUrl = 0x0004;       // login refused: bad password
constexpr std::uint16_t kTlvServerAddress = 0x0005;  // "host:port" of the session server
constexpr std::uint16_t kTlvErrorCode = 0x0008;      // login refused: too often
constexpr std::uint16_t kTlvLeading = 0x008E;        // may come first; stepped over

// A frame's data in a fresh, zero-filled buffer at position 0: reads past
// the data give zeros.
void LoadFrame(TPktBuffer& pkt, const TFlapFrame& frame) {
  const std::size_t n =
      frame.Header.Length <= sizeof(pkt.Data) ? frame.Header.Length : sizeof(pkt.Data);
  if (n > 0 && frame.Data != nullptr) std::memcpy(pkt.Data, frame.Data, n);
  pkt.Position = 0;
}

// A contact-list line as a UIN: decimal digits only (blanks around them
// allowed) and at most 2^32 - 1; anything else is no UIN.
std::optional<std::uint32_t> ParseUIN(const std::string& line) {
  std::size_t b = line.find_first_not_of(" \t");
  std::size_t e = line.find_last_not_of(" \t\r\n");
  if (b == std::string::npos || e < b) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = b; i <= e; ++i) {
    const char c = line[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The port after the ":" of a session server address: decimal, 1..65535.
std::optional<std::uint16_t> ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A session server host must be a plain host name or dotted address: the
// server's text ends up in a proxy's request line, where anything else
// (blanks, line breaks) could start a request of the server's choosing.
bool PlainHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void TICQClient::HandlePacket(const TFlapFrame& Frame) {
  switch (static_cast<TFlapChannel>(Frame.Header.Channel)) {
    case TFlapChannel::kLogin:
      HandleHello(Frame);
      break;
    case TFlapChannel::kSnac:
      HandleSnac(Frame);
      break;
    case TFlapChannel::kClose:
      HandleClose(Frame);
      break;
    default:
      break;
  }
}

void TICQClient::HandleHello(const TFlapFrame& Frame) {
  if (Frame.Header.Length != kHelloLength) {
    UsePassword = false;
    return;
  }
  TPktBuffer pkt;
  if (Registering_) {
    BuildRegHello(pkt, FlapSeq_);
    SendPkt(pkt);
    BuildRegistration(pkt, RegPassword_, FlapSeq_);
    SendPkt(pkt);
    platform::SecureWipe(pkt.Data, sizeof pkt.Data);
    return;
  }
  if (UsePassword)
    BuildLogin(pkt, UIN, Password, FlapSeq_);
  else
    BuildCookieLogin(pkt, LoginCookie_, FlapSeq_);
  SendPkt(pkt);
  // The queue holds its own copy now; the roasted password goes from here.
  platform::SecureWipe(pkt.Data, sizeof pkt.Data);
  UsePassword = false;
}

void TICQClient::HandleSnac(const TFlapFrame& Frame) {
  TPooledPkt pooled;
  TPktBuffer& pkt = *pooled;
  LoadFrame(pkt, Frame);
  pooled.Touch(Frame.Header.Length);
  TSnacHeader snac;
  ReadSnacHeader(pkt, snac);
  const TSnacId id{snac.Family, snac.SubType};
  for (const TSnacRoute& route : SnacRoutes()) {
    if (route.Snac == id) {
      (this->*route.Handler)(Frame.Header, snac, pkt);
      return;
    }
  }
}

void TICQClient::HandleClose(const TFlapFrame& Frame) {
  if (LoggedIn_ || Registering_) {
    // The server ends a running session.
    NetConnectFailed(this);
    Net_->Disconnect();
    return;
  }
  HandleLoginReply(Frame);
}

void TICQClient::HandleLoginReply(const TFlapFrame& Frame) {
  TPktBuffer pkt;
  LoadFrame(pkt, Frame);
  auto malformed = [this] {
    ReportError(ERR_PROTOCOL, EM_MALFORMED_LOGIN_PKT);
    NetConnectFailed(this);
    Net_->Disconnect();
  };

  std::string ignored;
  std::uint16_t t = static_cast<std::uint16_t>(ReadIntBE(pkt, 2));
  if (t == kTlvLeading) {
    const std::uint32_t len = ReadIntBE(pkt, 2);
    const std::uint32_t next = pkt.Position + len;
    pkt.Position = static_cast<std::uint16_t>(next < PKT_BUFFER_SIZE ? next : PKT_BUFFER_SIZE);
    ReadTLVStr(pkt, t, ignored);
  } else if (t == TLV_SCREEN_NAME) {
    ReadStr16(pkt, ignored);
  }
  if (t != TLV_SCREEN_NAME) return malformed();

  std::string address;
  ReadTLVStr(pkt, t, address);
  if (t == kTlvErrorUrl || t == kTlvErrorCode) {
    // Refused; the server closes the connection itself.
    ReportError(ERR_LOGIN, t == kTlvErrorUrl ? EM_BAD_PASSWORD : EM_LOGIN_TOO_OFTEN);
    NetConnectFailed(this);
    return;
  }
  if (t != kTlvServerAddress) return malformed();

  std::string cookie;
  ReadTLVStr(pkt, t, cookie);
  LoginCookie_ = cookie;
  if (t != TLV_COOKIE) return malformed();
  // A server that keeps sending us elsewhere is not going to log us in.
  if (++Redirects > kMaxRedirects) return malformed();

  // Goodbye to the login server, then on to the session server. The login
  // timer keeps running: it covers the whole login, up to OnLogin.
  PutFlapHeader(pkt, TFlapChannel::kClose, FlapSeq_);
  FinishFlap(pkt);
  SendPkt(pkt);
  Net_->Disconnect();

  CopyNetSettings();
  const std::size_t colon = address.find(':');
  std::optional<std::uint16_t> port;
  std::string host;
  if (colon != std::string::npos) {
    host = address.substr(0, colon);
    port = ParsePort(address.substr(colon + 1));
  }
  if (!port || !PlainHost(host)) {
    ReportError(ERR_PROTOCOL, EM_MALFORMED_LOGIN_PKT);
    NetConnectFailed(this);
    return;
  }
  Net_->Host = host;
  Net_->Port = *port;
  RatesRequested = false;
  Net_->Connect();
}

void TICQClient::HandleFamilies(const TFlapHeader&, const TSnacHeader&, TPktBuffer&) {
  TPktBuffer pkt;
  BuildFamilyVersions(pkt, FlapSeq_);
  SendPkt(pkt);
}

// Older servers send the message of the day after the family versions,
// current ones only their version reply; whichever comes first asks for
// the rates.
void TICQClient::HandleMotd(const TFlapHeader&, const TSnacHeader&, TPktBuffer&) { RequestRates(); }

void TICQClient::HandleFamilyVersions(const TFlapHeader&, const TSnacHeader&, TPktBuffer&) {
  RequestRates();
}

void TICQClient::RequestRates() {
  if (RatesRequested) return;
  RatesRequested = true;
  TPktBuffer pkt;
  BuildRateInfoRequest(pkt, FlapSeq_);
  SendPkt(pkt);
}

namespace {
// The SNAC's body: from Pkt's position to the end of the frame's data.
std::size_t SnacBodyLength(const TFlapHeader& Flap, const TPktBuffer& Pkt) {
  const std::size_t end = std::min<std::size_t>(Flap.Length, PKT_BUFFER_SIZE);
  return end > Pkt.Position ? end - Pkt.Position : 0;
}
}  // namespace

void TICQClient::HandleRateInfo(const TFlapHeader& Flap, const TSnacHeader&, TPktBuffer& Pkt) {
  // The classes count from here; a list we cannot read leaves us unlimited.
  if (auto info = ParseRateInfo(Pkt.Data + Pkt.Position, SnacBodyLength(Flap, Pkt)))
    Pacer_.SetInfo(*info);
  else if (OnRateNote)
    OnRateNote(this, "malformed rate classes (SNAC 1/7); sending without limits");
  TPktBuffer pkt;
  BuildRateAck(pkt, FlapSeq_);
  SendPkt(pkt);
  BuildIcbmParams(pkt, FlapSeq_);
  SendPkt(pkt);
  BuildSelfInfoRequest(pkt, FlapSeq_);
  SendPkt(pkt);
  BuildLocationRightsRequest(pkt, FlapSeq_);
  SendPkt(pkt);
  BuildBuddyRightsRequest(pkt, FlapSeq_);
  SendPkt(pkt);
  BuildIcbmParamsRequest(pkt, FlapSeq_);
  SendPkt(pkt);
  BuildPrivacyRightsRequest(pkt, FlapSeq_);
  SendPkt(pkt);
}

void TICQClient::HandleRateChange(const TFlapHeader& Flap, const TSnacHeader&, TPktBuffer& Pkt) {
  const auto change = ParseRateChange(Pkt.Data + Pkt.Position, SnacBodyLength(Flap, Pkt));
  if (!change) {
    if (OnRateNote) OnRateNote(this, "malformed rate change (SNAC 1/0x0A) ignored");
    return;
  }
  Pacer_.Change(change->Classes);
  if (OnRateNote && change->Code != kRateChangeParameters)
    for (const TRateClass& c : change->Classes)
      OnRateNote(this, "rate class " + std::to_string(c.Id) + ": " +
                           (change->Code == kRateChangeWarning   ? "warning"
                            : change->Code == kRateChangeLimited ? "limited"
                                                                 : "clear") +
                           ", level " + std::to_string(c.CurrentLevel));
}

void TICQClient::HandlePrivacyRights(const TFlapHeader&, const TSnacHeader&, TPktBuffer&) {
  FinishLogin();
}

void TICQClient::FinishLogin() {
  TPktBuffer pkt;
  BuildCapabilities(pkt, FlapSeq_);
  SendPkt(pkt);

  // Lines that are not UINs are left out; the login goes on.
  std::vector<std::uint32_t> uins;
  for (const std::string& line : ContactList_)
    if (auto uin = ParseUIN(line)) uins.push_back(*uin);
  // A long list goes out over as many frames as it needs.
  const int last = static_cast<int>(uins.size()) - 1;
  for (int next = 0; next <= last;) {
    next = BuildContactList(pkt, uins, next, last, FlapSeq_);
    SendPkt(pkt);
  }

  const std::uint32_t status = NormaliseStatus(InitialStatus_);
  if (status == STATUS_INVISIBLE)
    BuildVisibleList(pkt, VisibleList_, FlapSeq_);
  else
    BuildInvisibleList(pkt, InvisibleList_, FlapSeq_);
  SendPkt(pkt);

  BuildIdleTime(pkt, status == STATUS_AWAY || status == STATUS_NA, FlapSeq_);
  SendPkt(pkt);

  DCCookie_ = Random(0x7FFFFFFF);
  if (DirectControl_) {
    // Peers reach the listening port only when no proxy stands between.
    const std::uint16_t port = ProxyType == P_NONE ? DirectControl_->ListenPort : 0;
    BuildSetStatus(pkt, InitialStatus_, GetLocalIP(), port, DCCookie_, ProxyType, FlapSeq_);
  } else {
    BuildSetStatus(pkt, InitialStatus_, 0, 0, 0, ProxyType, FlapSeq_);
  }
  SendPkt(pkt);

  BuildClientReady(pkt, FlapSeq_);
  SendPkt(pkt);

  LoggedIn_ = true;
  Timer_.SetEnabled(false);
  InfoRequestUINs.clear();
  ShortInfoRequestUINs.clear();
  if (OnLogin) OnLogin(this);

  // The server hands out what was stored for us only when asked; without a
  // handler the messages stay there for a client that wants them.
  if (LoggedIn_ && OnOfflineMsgRecv) {
    BuildOfflineMsgRequest(pkt, UIN, FlapSeq_, MetaSeq);
    SendPkt(pkt);
  }
}

void TICQClient::HandleUserOfflineNotice(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  std::string uin;
  ReadStr8(Pkt, uin);
  if (OnUserOffline) OnUserOffline(this, uin);
}

void TICQClient::HandleRegistrationRefused(const TFlapHeader&, const TSnacHeader&, TPktBuffer&) {
  if (OnNewUINRefused) OnNewUINRefused(this);
}

}  // namespace icq

// The component's shell: construction, properties, the public operations
// and the callbacks of the server connection and the login timer.

#include "icq/client/icq_client.h"

#include <algorithm>
#include <chrono>

#include "icq/direct/dc_manager.h"
#include "icq/sock/tcp_server.h"
#include "icq/works/session_packets.h"
#include "icq/works/text_convert.h"
#include "platform/main_thread_check.h"

namespace icq {

namespace {
// Time the socket thread gets to put the sign-off frame on the wire.
constexpr std::chrono::milliseconds kSignOffGrace{10};
constexpr std::uint32_t kFlapSeqBound = 0xAAAA;      // first FLAP sequence: 0..0xAAA9
constexpr std::uint32_t kMsgCookieBound = 0xFFFFAA;  // message cookie: 0..0xFFFFA9

bool HasNonAscii(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) > 0x7F; });
}
}  // namespace

TICQClient::TICQClient(std::unique_ptr<TICQNet> net) {
  icq::PortRangeFirst = 3000;
  icq::PortRangeLast = 50000;

  Net_ = net ? std::move(net) : std::make_unique<TICQNet>();
  Net_->OnError = [this](TObject* s, TErrorType t, const std::string& m) { HandleError(s, t, m); };
  Net_->OnHandlePacket = [this](const TFlapFrame& f) { HandlePacket(f); };
  Net_->OnDisconnect = [this](TObject* s) { NetDisconnected(s); };
  Net_->OnConnectError = [this](TObject* s) { NetConnectFailed(s); };
  Net_->OnPktParse = [this](TObject* s, const void* b, std::uint32_t n, bool in) {
    NetPktParse(s, b, n, in);
  };
  Net_->ErrorLanguage = ErrorLanguage_;

  if (ICQPort == 0) ICQPort = DEFAULT_ICQ_PORT;
  if (ICQServer.empty()) ICQServer = DEFAULT_ICQ_SERVER;

  // Disabled before the handler is set, so construction arms nothing.
  Timer_.SetEnabled(false);
  Timer_.SetOnTimer([this](TObject* s) { ConnectTimeout(s); });

  Rng.seed(static_cast<std::mt19937::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^
      std::chrono::system_clock::now().time_since_epoch().count()));
  FlapSeq_ = static_cast<std::uint16_t>(Random(kFlapSeqBound));
}

TICQClient::~TICQClient() {
  FreeDirectControl();
  // Closing at destruction reports nothing.
  Net_->OnConnectError = nullptr;
  Net_->OnDisconnect = nullptr;
  Net_->OnError = nullptr;
  Net_.reset();
  Timer_.SetOnTimer(nullptr);
}

void TICQClient::SetErrorLanguage(TICQLangType value) {
  PLATFORM_DCHECK_MAIN_THREAD();
  ErrorLanguage_ = value;
  Net_->ErrorLanguage = value;
}

std::uint16_t TICQClient::PortRangeFirst() { return icq::PortRangeFirst; }
void TICQClient::SetPortRangeFirst(std::uint16_t value) { icq::PortRangeFirst = value; }
std::uint16_t TICQClient::PortRangeLast() { return icq::PortRangeLast; }
void TICQClient::SetPortRangeLast(std::uint16_t value) { icq::PortRangeLast = value; }

std::uint32_t TICQClient::Random(std::uint32_t bound) {
  if (bound == 0) return 0;
  return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(Rng);
}

void TICQClient::SendPkt(const TPktBuffer& Pkt) { Pacer_.Send(Pkt.Data, Pkt.Position); }

void TICQClient::ReportError(TErrorType ErrorType, std::uint32_t TextId) {
  HandleError(this, ErrorType, ICQLanguageText(ErrorLanguage_, TextId));
}

void TICQClient::CopyNetSettings() {
  Net_->Host = ICQServer;
  Net_->Port = ICQPort;
  Net_->ProxyType = ProxyType;
  Net_->ProxyHost = ProxyHost;
  Net_->ProxyPort = ProxyPort;
  Net_->ProxyUserID = ProxyUserID;
  Net_->ProxyAuth = ProxyAuth;
  Net_->ProxyPass = ProxyPass;
  Net_->ProxyResolve = ProxyResolve;
  Net_->GatewayHelloHost = GatewayHelloHost;
  Net_->ErrorLanguage = ErrorLanguage_;
}

void TICQClient::Login(std::uint32_t Status, bool ExtraFlag) {
  PLATFORM_DCHECK_MAIN_THREAD();
  // The manager of the previous login goes; unless DisableDirectConnections
  // is set a new one listens on the first free port of the port range.
  FreeDirectControl();
  if (!DisableDirectConnections) CreateDirectControl();

  MetaSeq = 2;
  LoginCookie_.clear();
  UsePassword = true;
  InitialStatus_ = ExtraFlag ? (Status | STATUS_FLAG_EXTRA) : Status;
  LoggedIn_ = false;
  Registering_ = false;
  Redirects = 0;

  CopyNetSettings();

  // The countdown starts afresh at every login.
  Timer_.SetInterval(static_cast<std::uint32_t>(ConnectionTimeout) * 1000);
  Timer_.SetEnabled(false);
  if (ConnectionTimeout != 0) Timer_.SetEnabled(true);

  RatesRequested = false;
  Pacer_.Clear();
  Net_->Connect();
}

void TICQClient::LogOff() {
  PLATFORM_DCHECK_MAIN_THREAD();
  TPktBuffer pkt;
  BuildSignOff(pkt, FlapSeq_);
  SendPkt(pkt);
  Net_->WaitSent(kSignOffGrace);
  Disconnect();
  FreeDirectControl();
  Timer_.SetEnabled(false);
  if (OnLogOff) OnLogOff(this);
}

void TICQClient::SendMsg(std::uint32_t ToUIN, const std::string& Msg) {
  PLATFORM_DCHECK_MAIN_THREAD();
  if (!LoggedIn_) return;
  TPooledPkt pooled;
  TPktBuffer& pkt = *pooled;
  const bool ucs2 = UnicodeReplies && HasNonAscii(Msg);
  if (ucs2)
    BuildMessage(pkt, 0, Random(kMsgCookieBound), ToUIN, AnsiToUtf16Be(Msg), MSG_CHARSET_UCS2,
                 FlapSeq_);
  else
    BuildMessage(pkt, 0, Random(kMsgCookieBound), ToUIN, Msg, FlapSeq_);
  SendPkt(pkt);
}

void TICQClient::Disconnect() {
  Timer_.SetEnabled(false);
  Net_->Disconnect();
  if (OnConnectionFailed) OnConnectionFailed(this);
}

void TICQClient::HandleError(TObject*, TErrorType ErrorType, const std::string& ErrorMsg) {
  LastError_ = ErrorMsg;
  if (OnError) OnError(this, ErrorType, ErrorMsg);
}

void TICQClient::NetConnectFailed(TObject*) {
  Pacer_.Clear();
  LoggedIn_ = false;
  Timer_.SetEnabled(false);
  if (OnConnectionFailed) OnConnectionFailed(this);
}

// The login timer is left running: it stops when the login finishes or
// fails, so following the redirect (or a server that closes the connection
// half-way) does not end the time limit.
void TICQClient::NetDisconnected(TObject*) {
  Pacer_.Clear();
  if (LoggedIn_) {
    LoggedIn_ = false;
    if (OnConnectionFailed) OnConnectionFailed(this);
  }
}

void TICQClient::NetPktParse(TObject*, const void* Buffer, std::uint32_t BufLen, bool Incoming) {
  if (OnPktParse) OnPktParse(this, Buffer, BufLen, Incoming);
}

void TICQClient::ConnectTimeout(TObject*) {
  Timer_.SetEnabled(false);
  Net_->Disconnect();
  ReportError(ERR_CONNTIMEOUT, EM_CONN_TIMEOUT);
  if (OnConnectionFailed) OnConnectionFailed(this);
}

}  // namespace icq

#pragma once
// TICQClient: the messenger client component. The application sets its
// properties, calls Login, SendMsg and LogOff, and listens to its events.
// The component takes bytes in through its server connection (TICQNet)
// and fires events out; every received FLAP frame reaches HandlePacket.
//
// Threads: everything here runs on the main thread (platform::Loop()).

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>

#include "icq/client/icq_client_events.h"
#include "icq/client/icq_net.h"
#include "icq/client/my_timer.h"
#include "icq/lang/icq_lang.h"
#include "icq/works/icq_types.h"
#include "icq/works/oscar_numbers.h"
#include "icq/works/pkt_buffer.h"

namespace icq {

// Login server used when none is configured.
inline constexpr char DEFAULT_ICQ_SERVER[] = "login.icq.com";
inline constexpr std::uint16_t DEFAULT_ICQ_PORT = 5190;
// Added to the login status by Login's extra flag.
inline constexpr std::uint32_t STATUS_FLAG_EXTRA = 0x00080000;

class TICQClient;
class TDirectControl;
class TMySocket;
// A channel-2 message while it is read (icq_client_messages.cpp).
struct TAdvancedMsg;
// A SNAC handler: called with the buffer positioned after the SNAC header.
using TSnacHandler = void (TICQClient::*)(const TFlapHeader& Flap, const TSnacHeader& Snac,
                                          TPktBuffer& Pkt);
struct TSnacRoute {
  TSnacId Snac;
  TSnacHandler Handler;
};

class TICQClient {
 public:
  // `net` replaces the server connection (tests and fuzzers pass a
  // recording one); by default the component makes its own.
  explicit TICQClient(std::unique_ptr<TICQNet> net = nullptr);
  virtual ~TICQClient();
  TICQClient(const TICQClient&) = delete;
  TICQClient& operator=(const TICQClient&) = delete;

  // --- Operations ---------------------------------------------------------
  // Starts a login with UIN and Password; ExtraFlag adds STATUS_FLAG_EXTRA
  // to Status. Success is OnLogin; failure OnError and/or OnConnectionFailed.
  void Login(std::uint32_t Status = 0, bool ExtraFlag = false);
  // Signs off and drops the connection. Fires OnConnectionFailed (the
  // dropped connection) and then OnLogOff.
  void LogOff();
  // Sends a plain message; nothing happens before the login has completed.
  void SendMsg(std::uint32_t UIN, const std::string& Msg);

  // --- Published properties ----------------------------------------------
  // The five with a declared default are stored only when they differ.
  static constexpr bool kDefaultDisableDirectConnections = false;
  static constexpr TProxyType kDefaultProxyType = P_NONE;
  static constexpr bool kDefaultProxyResolve = false;
  static constexpr bool kDefaultProxyAuth = false;
  static constexpr TICQLangType kDefaultErrorLanguage = LANG_EN;

  bool DisableDirectConnections = kDefaultDisableDirectConnections;
  TProxyType ProxyType = kDefaultProxyType;
  std::string ProxyHost;
  std::uint16_t ProxyPort = 0;
  std::string ProxyUserID;
  bool ProxyResolve = kDefaultProxyResolve;
  bool ProxyAuth = kDefaultProxyAuth;
  std::string ProxyPass;
  // The HTTP gateway the hello request goes to (ProxyType P_HTTP), as
  // "host" or "host:port"; GATEWAY_HELLO_HOST_DEFAULT unless the unit's
  // GATEWAY_HELLO_HOST was changed before construction.
  std::string GatewayHelloHost = GATEWAY_HELLO_HOST;
  std::uint32_t UIN = 0;
  std::string Password;
  std::string ICQServer;      // DEFAULT_ICQ_SERVER after construction
  std::uint16_t ICQPort = 0;  // DEFAULT_ICQ_PORT after construction
  bool ConvertToPlaintext = false;
  // SendMsg sends a text with any byte above 0x7F as UCS-2 (character set
  // 2, UTF-16BE) instead of the ANSI bytes under character set 0.
  bool UnicodeReplies = false;
  std::string AutoAwayMessage;
  // Seconds allowed for the whole login, from Login to OnLogin; 0: no limit.
  std::uint8_t ConnectionTimeout = 0;

  TICQLangType ErrorLanguage() const { return ErrorLanguage_; }
  // Also passes the language to the server connection at once.
  void SetErrorLanguage(TICQLangType value);

  // One range for the whole process, shared with the listening sockets.
  static std::uint16_t PortRangeFirst();
  static void SetPortRangeFirst(std::uint16_t value);
  static std::uint16_t PortRangeLast();
  static void SetPortRangeLast(std::uint16_t value);

  // UIN lists sent at login, one decimal UIN per line. Writing copies.
  const TStringList& ContactList() const { return ContactList_; }
  void SetContactList(const TStringList& value) { ContactList_ = value; }
  const TStringList& VisibleList() const { return VisibleList_; }
  void SetVisibleList(const TStringList& value) { VisibleList_ = value; }
  const TStringList& InvisibleList() const { return InvisibleList_; }
  void SetInvisibleList(const TStringList& value) { InvisibleList_ = value; }

  // --- Events ---------------------------------------------------------------
  // Declared and stored, never fired, because this client has no file
  // transfer: OnFTInit, OnFTStart, OnFTFileData, OnSendFileStart,
  // OnSendFileData, OnSendFileFinish.
  TNotifyEvent OnLogin;
  TNotifyEvent OnLogOff;
  TOnMsgProc OnMessageRecv;
  TOnWPagerProc OnWPagerRecv;
  TOnURLProc OnURLRecv;
  TOnOffMsgProc OnOfflineMsgRecv;
  TOnOffURLProc OnOfflineURLRecv;
  TOnAdvPktParse OnPktParse;
  TOnParseDirectPkt OnPktDirectParse;
  TNotifyEvent OnConnectionFailed;
  TOnStatusChange OnStatusChange;
  TOnUserEvent OnUserOffline;
  TOnUserEvent OnAddedYou;
  TOnUserGeneralInfo OnUserGeneralInfo;
  TOnUserWorkInfo OnUserWorkInfo;
  TOnUserInfoMore OnUserInfoMore;
  TOnUserInfoAbout OnUserInfoAbout;
  TOnUserInfoInterests OnUserInfoInterests;
  TOnUserInfoMoreEmails OnUserInfoMoreEmails;
  TOnUserInfoBackground OnUserInfoBackground;
  TOnUserFound OnUserFound;
  TNotifyEvent OnUserNotFound;
  TOnUserInfoShort OnUserInfoShort;
  TOnServerListRecv OnServerListRecv;
  TOnAdvMsgAck OnAdvancedMsgAck;
  TOnMsgAck OnMsgAck;
  TOnUserEvent OnNewUINRegistered;
  TNotifyEvent OnNewUINRefused;
  TOnAutoMsgResponse OnAutoMsgResponse;
  TNotifyEvent OnUnregisterOk;
  TNotifyEvent OnUnregisterBadPassword;
  TOnContactListRecv OnContactListRecv;
  TOnContactListReq OnContactListRequest;
  TOnDirectPktAck OnDirectPacketAck;
  TNotifyEvent OnSMSRefused;
  TOnSMSAck OnSMSAck;
  TOnSMSReply OnSMSReply;
  TOnOnlineInfo OnOnlineInfo;
  TOnError OnError;
  TOnInfoChanged OnInfoChanged;
  TNotifyEvent OnAuthorizationChangedOk;
  TOnAuthResponse OnAuthResponse;
  TOnAuthRequest OnAuthRequest;
  TOnChangeResponse OnSSLChangeResponse;
  TOnFTRequest OnFTRequest;
  TOnFTInit OnFTInit;
  TOnFTStart OnFTStart;
  TOnFTFileData OnFTFileData;
  TOnSendFileStart OnSendFileStart;
  TOnSendFileData OnSendFileData;
  TOnSendFileFinish OnSendFileFinish;

  // --- State the application may read -------------------------------------
  const std::string& LastError() const { return LastError_; }
  bool LoggedIn() const { return LoggedIn_; }
  TICQNet& Net() { return *Net_; }
  TMyTimer& Timer() { return Timer_; }
  std::uint16_t FlapSeq() const { return FlapSeq_; }
  std::uint32_t DCCookie() const { return DCCookie_; }
  const std::string& LoginCookie() const { return LoginCookie_; }
  std::uint32_t InitialStatus() const { return InitialStatus_; }
  // The direct connection manager, from Login to LogOff unless
  // DisableDirectConnections is set; null otherwise.
  TDirectControl* DirectControl() const { return DirectControl_.get(); }

  // --- Callbacks of the server connection and the login timer -------------
  // Public so that frames and failures can be fed in without a network.
  // The FLAP/SNAC dispatcher: every received frame.
  void HandlePacket(const TFlapFrame& Frame);
  // Keeps the text as LastError and fires OnError with this component.
  void HandleError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg);
  void NetConnectFailed(TObject* Sender = nullptr);
  void NetDisconnected(TObject* Sender = nullptr);
  void NetPktParse(TObject* Sender, const void* Buffer, std::uint32_t BufLen, bool Incoming);
  void ConnectTimeout(TObject* Sender = nullptr);
  // The direct connection manager's callbacks (icq_client_direct.cpp):
  // one peer packet the session did not consume, with its length prefix;
  // Len counts the prefix.
  void HandleDirectPacket(TMySocket* Sender, std::uint32_t FromUIN, TPktBuffer& Packet,
                          std::uint16_t Len);
  void DCPktParse(TObject* Sender, const void* Buffer, std::uint32_t BufLen, bool Incoming,
                  std::uint32_t FromUIN);

  // Registration mode: the next hello is answered with a registration
  // request for RegPassword instead of a login. Login clears it.
  void SetRegistering(bool value, const std::string& reg_password = {}) {
    Registering_ = value;
    RegPassword_ = reg_password;
  }
  bool Registering() const { return Registering_; }

 protected:
  // The dispatch table: (family, subtype) -> handler. One place,
  // icq_client_routes.cpp; a new handler adds its row there.
  static std::span<const TSnacRoute> SnacRoutes();

  // --- Handlers of the login sequence (icq_client_login.cpp) -------------
  void HandleHello(const TFlapFrame& Frame);
  void HandleClose(const TFlapFrame& Frame);
  void HandleLoginReply(const TFlapFrame& Frame);
  void HandleSnac(const TFlapFrame& Frame);
  void HandleFamilies(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleFamilyVersions(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleMotd(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleRateInfo(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandlePrivacyRights(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleUserOfflineNotice(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleRegistrationRefused(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void FinishLogin();
  void RequestRates();

  // --- Handlers of server messages, each defined in its own source file
  // (icq_client_messages.cpp, icq_client_meta.cpp, icq_client_presence.cpp,
  // icq_client_ssi.cpp, icq_client_acks.cpp). Each takes its row in
  // SnacRoutes() when it is written.
  void HandleIncomingMessage(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleMetaReply(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleUserOnline(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleServerList(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleSSIChangeResponse(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleAuthRequest(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleAuthResponse(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleAddedYou(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleNewUINReply(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleClientAck(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);
  void HandleServerAck(const TFlapHeader& Flap, const TSnacHeader& Snac, TPktBuffer& Pkt);

  // Parts of the message, meta and presence handlers (same source files).
  void HandleOfflineMessage(TPktBuffer& Pkt);
  void HandleMetaInfo(TPktBuffer& Pkt);
  void HandleSmsReport(TPktBuffer& Pkt);
  void HandleUnregisterResult(std::uint8_t Result);
  void HandleShortInfo(TPktBuffer& Pkt, const std::string& Seq);
  void HandleSearchResult(TPktBuffer& Pkt, std::uint32_t Subtype);
  void HandleFullInfo(TPktBuffer& Pkt, std::uint32_t Subtype, const std::string& UIN);
  void HandleGeneralInfo(TPktBuffer& Pkt, const std::string& UIN);
  void HandleWorkInfo(TPktBuffer& Pkt, const std::string& UIN);
  void HandleMoreInfo(TPktBuffer& Pkt, const std::string& UIN);
  void HandleEmailsInfo(TPktBuffer& Pkt, const std::string& UIN);
  void HandleInterestsInfo(TPktBuffer& Pkt, const std::string& UIN);
  void HandleBackgroundInfo(TPktBuffer& Pkt, const std::string& UIN);
  void HandlePlainMessage(TPktBuffer& Pkt);
  void HandleAdvancedMessage(TPktBuffer& Pkt, std::uint32_t Cookie, std::uint16_t ID,
                             const std::uint8_t* CookieAndChannel);
  void HandleAwayMessage(TAdvancedMsg& Msg);
  void HandleFileRequest(TAdvancedMsg& Msg);
  void HandlePluginMessage(TAdvancedMsg& Msg);
  void HandleAdvancedText(TAdvancedMsg& Msg);
  void AckAdvancedMessage(const TAdvancedMsg& Msg);
  void HandleTypedMessage(TPktBuffer& Pkt);
  void HandleSmsReply(TPktBuffer& Pkt);
  // A received text as the events carry it: decoded from UTF-8 when
  // FromUtf8, then made plain when ConvertToPlaintext is set.
  std::string ReceivedText(std::string Text, bool FromUtf8) const;
  // ReceivedText, then OnMessageRecv; a text that came out empty is
  // reported only when ReportEmpty.
  void ReportMessage(std::string Text, bool FromUtf8, const std::string& Sender, bool ReportEmpty);
  // Splits description and address at the first 0xFE, then OnURLRecv.
  void ReportUrl(const std::string& Text, const std::string& Sender);
  // SNAC 4/0x0B for a channel-2 message: CookieAndChannel is 10 bytes,
  // ExtHeader 47; AwayTail answers with AutoAwayMessage.
  void SendAdvancedMsgAck(const std::uint8_t* CookieAndChannel, const std::string& UIN,
                          const std::uint8_t* ExtHeader, bool AwayTail);
  // A contact's direct-connection details, offered to the direct connection
  // manager each time a presence notice carries the external address.
  struct TDirectContactInfo {
    std::string UIN;
    std::uint32_t DCCookie = 0;
    std::uint8_t ExternalIP[4] = {};
    std::uint8_t InternalIP[4] = {};
    std::uint16_t Port = 0;
    std::uint8_t ConnectionType = 0;
  };
  void OfferDirectContact(const TDirectContactInfo& Contact);
  // Creates the manager with its events and proxy settings; frees it.
  void CreateDirectControl();
  void FreeDirectControl();
  // A scrambled peer acknowledgement over the peer's direct connection.
  void SendDirectAck(std::uint32_t ToUIN, std::uint16_t Seq);

  // --- Helpers for every handler ------------------------------------------
  // Sends a built packet (Data up to Position) on the server connection.
  void SendPkt(const TPktBuffer& Pkt);
  // HandleError with a catalogue text in ErrorLanguage.
  void ReportError(TErrorType ErrorType, std::uint32_t TextId);
  // A random number from 0 to bound - 1.
  std::uint32_t Random(std::uint32_t bound);
  // Copies the login server and the proxy settings into the connection.
  void CopyNetSettings();
  // Drops the connection on LogOff.
  void Disconnect();

  // --- Fields -----------------------------------------------------------------
  std::unique_ptr<TICQNet> Net_;
  TICQLangType ErrorLanguage_ = kDefaultErrorLanguage;
  TStringList ContactList_;
  TStringList VisibleList_;
  TStringList InvisibleList_;
  // Outstanding user-information requests: "sequence=UIN" lines.
  TStringList InfoRequestUINs;
  TStringList ShortInfoRequestUINs;
  std::string LastInfoUIN;
  std::string LastShortInfoUIN;

  bool UsePassword = false;  // from Login until the first hello is answered
  std::uint16_t FlapSeq_ = 0;
  std::uint16_t MetaSeq = 0;
  std::string LoginCookie_;
  std::uint32_t DCCookie_ = 0;
  std::uint32_t InitialStatus_ = 0;
  bool LoggedIn_ = false;
  bool Registering_ = false;
  std::string RegPassword_;
  // The rate request goes out once per session-server connection.
  bool RatesRequested = false;
  // Login-server redirects followed since Login.
  int Redirects = 0;
  std::string LastError_;
  TMyTimer Timer_;
  std::mt19937 Rng;
  std::unique_ptr<TDirectControl> DirectControl_;
};

}  // namespace icq

/*
 * Builds the messenger on one component, copying the connection, proxy and reply settings into it.
 * Each component event is turned into the matching Messenger hook. The component's own sender
 * argument is dropped, and a hook left unset is skipped.
 */
#include "app/icq_messenger.h"

namespace app {

IcqMessenger::IcqMessenger(const Settings& settings)
    : client_(std::make_unique<icq::TICQClient>()) {
  icq::TICQClient& c = *client_;
  c.SetErrorLanguage(settings.language);
  c.ICQServer = settings.server;
  c.ICQPort = settings.port;
  // These are static calls, so the port range applies to every client in the process.
  icq::TICQClient::SetPortRangeFirst(3000);
  icq::TICQClient::SetPortRangeLast(50000);
  c.ConvertToPlaintext = false;
  c.ProxyType = settings.proxy_type;
  c.ProxyHost = settings.proxy_host;
  c.ProxyPort = settings.proxy_port;
  c.ProxyUserID = settings.proxy_user;
  c.ProxyAuth = settings.proxy_auth;
  c.ProxyPass = settings.proxy_pass;
  c.ProxyResolve = settings.proxy_resolve;
  c.GatewayHelloHost = settings.gateway_host;
  c.ConnectionTimeout = settings.timeout;
  c.DisableDirectConnections = settings.no_direct;
  c.UnicodeReplies = settings.unicode_replies;

  // Each forwarding lambda checks the hook at call time, so a hook set after construction still
  // receives events.
  c.OnMessageRecv = [this](icq::TObject*, const std::string& msg, const std::string& uin) {
    if (OnMessageRecv) OnMessageRecv(msg, uin);
  };
  // Only with a handler does the component ask for stored messages; they
  // are answered like live ones.
  if (settings.answer_offline) {
    // The time argument is dropped, and only the text and sender reach the hook.
    c.OnOfflineMsgRecv = [this](icq::TObject*, double, const std::string& msg,
                                const std::string& uin) {
      if (OnMessageRecv) OnMessageRecv(msg, uin);
    };
  }
  c.OnLogin = [this](icq::TObject*) {
    if (OnLogin) OnLogin();
  };
  c.OnConnectionFailed = [this](icq::TObject*) {
    if (OnConnectionFailed) OnConnectionFailed();
  };
  c.OnLogOff = [this](icq::TObject*) {
    if (OnLogOff) OnLogOff();
  };
  c.OnError = [this](icq::TObject*, icq::TErrorType type, const std::string& text) {
    if (OnError) OnError(type, text);
  };
}

// The component goes first: it may still report while it closes.
IcqMessenger::~IcqMessenger() { client_.reset(); }

}  // namespace app

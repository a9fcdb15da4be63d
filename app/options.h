#pragma once
// Command-line options of both faces of the bot. They stand in for the
// settings the window used to store: server, number boxes, table path,
// proxy, language, code page, timeouts. Secrets never come from the
// command line: the password is read from PARROTINE_PASSWORD or a file,
// the proxy password from PARROTINE_PROXY_PASSWORD.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/reply_match.h"
#include "icq/lang/icq_lang.h"
#include "icq/works/gateway_packets.h"
#include "icq/works/icq_types.h"

namespace app {

inline constexpr char kDefaultServer[] = "login.icq.com";
inline constexpr std::uint16_t kDefaultPort = 5190;
inline constexpr char kDefaultAlarmNumber[] = "0";
inline constexpr char kDefaultTestNumber[] = "0";
// What --version prints; the same as the window's caption.
inline constexpr char kVersionText[] = "Parrotine v1.4";

struct Settings {
  bool headless = false;
  bool reconnect = false;  // headless: log in again after a failure
  bool connect = false;    // window: press Connect once it is shown

  std::string server = kDefaultServer;
  std::uint16_t port = kDefaultPort;
  std::string uin;  // decimal text for the UIN box; empty: keep the prompt
  std::string alarm = kDefaultAlarmNumber;
  std::string table = "base.orb";

  icq::TProxyType proxy_type = icq::P_NONE;
  std::string proxy_host;
  std::uint16_t proxy_port = 0;
  std::string proxy_user;
  bool proxy_auth = false;
  std::string proxy_pass;
  bool proxy_resolve = false;
  // The HTTP gateway (--proxy http://...) the hello request goes to, HOST or
  // HOST:PORT.
  std::string gateway_host = icq::GATEWAY_HELLO_HOST_DEFAULT;

  icq::TICQLangType language = icq::LANG_RU;
  std::string codepage = "WINDOWS-1251";
  std::uint8_t timeout = 0;
  bool no_direct = false;
  bool answer_offline = false;   // answer messages stored while the bot was away
  bool unicode_replies = false;  // non-ASCII replies as UCS-2 (character set 2)
  // At most one alarm per sender (and alarm text) in this many seconds; 0: no limit.
  std::uint32_t alarm_interval = 0;

  // Reply rules; every one off by default.
  MatchMode match_mode = MatchMode::kExact;
  bool templates = false;   // fill in {uin}, {message}, {time}, {date}
  std::string only_file;    // answer only the UINs listed
  std::string ignore_file;  // never answer the UINs listed
  std::string match_log;    // one JSON line per message

  std::optional<std::string> password;  // UTF-8, as the environment or file holds it
};

struct ParseResult {
  enum Action { kRun, kHelp, kVersion, kError } action = kRun;
  Settings settings;
  std::string message;                // usage, version or the error text
  int exit_code = 0;                  // 0, or 2 for bad options
  std::vector<std::string> warnings;  // lines to log; the run goes on
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// args excludes the program name.
ParseResult ParseOptions(const std::vector<std::string>& args, const EnvLookup& env);
// With the process environment; the password variables are taken out of
// it (and their text wiped) so they do not linger in the process.
ParseResult ParseOptions(int argc, char** argv);

// The value of `name`, removed from the process environment with its text
// wiped in place; nothing when it is not set.
std::optional<std::string> TakeSecretFromEnvironment(const char* name);

std::string UsageText();

}  // namespace app

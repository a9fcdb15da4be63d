/*
 * Turns the argument list and the environment into Settings. ParseOptions walks the arguments once
 * and checks each value with a small helper that throws BadOption; one catch turns any throw into
 * an error result with exit code 2. After the loop it takes the server from PARROTINE_SERVER, the
 * password from the file or the environment, and the proxy password, then checks the options that
 * depend on each other. The argc/argv form first takes both password variables out of the process
 * environment and hands them over through the lookup.
 */
#include "app/options.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "app/log_text.h"
#include "platform/secure_wipe.h"

namespace app {

namespace {

// Size of the password file's read buffer, so the longest first line accepted is 1023 bytes plus
// its newline.
constexpr std::size_t kMaxPasswordFile = 1024;
constexpr std::uint32_t kMaxAlarmInterval = 86400;

// Thrown by every checker below and caught only in ParseOptions, where its text becomes the error
// message.
struct BadOption {
  std::string text;
};

// Callers check this and a digit count before std::stoul, so stoul never sees a sign, a blank or a
// value too large for it.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A number box takes at most 9 digits.
std::string BoxNumber(const std::string& option, const std::string& value) {
  // The text is returned unchanged, leading zeros and all: "0042" passes, while "-5" and an
  // 11-digit number fail.
  if (!AllDigits(value) || value.size() > 9)
    throw BadOption{option + " needs a number of 1 to 9 digits, not '" + value + "'"};
  return value;
}

// Accepts only 1 to 65535: "0", "70000" and "+80" fail, the last because a sign is no digit.
std::uint16_t Port(const std::string& what, const std::string& value) {
  if (!AllDigits(value) || value.size() > 5 || std::stoul(value) == 0 || std::stoul(value) > 65535)
    throw BadOption{what + ": bad port '" + value + "'"};
  return static_cast<std::uint16_t>(std::stoul(value));
}

// HOST[:PORT]; the port is required when `need_port`.
void HostPort(const std::string& what, const std::string& value, bool need_port, std::string& host,
              std::uint16_t& port) {
  // The last colon splits off the port, so "login.icq.com:5191" gives that host and port 5191;
  // with no colon the whole text is the host and `port` keeps what it held, such as the default.
  auto colon = value.rfind(':');
  host = value.substr(0, colon);
  if (colon != std::string::npos)
    port = Port(what, value.substr(colon + 1));
  else if (need_port)
    throw BadOption{what + " needs HOST:PORT, not '" + value + "'"};
  // A host name or address is printable ASCII: no blanks, no controls that
  // could forge or rewrite a log line.
  bool printable = !host.empty();
  for (unsigned char c : host)
    if (c <= 0x20 || c >= 0x7F) printable = false;
  // Any colon left in the host, as in "a:b:80", is refused here, as are slashes and an at sign.
  if (!printable || host.find_first_of("/@:") != std::string::npos)
    throw BadOption{what + ": bad host in '" + LogSafeUtf8(value) + "'"};
}

void Proxy(const std::string& value, Settings& s) {
  static const std::map<std::string, icq::TProxyType> kTypes = {{"socks4", icq::P_SOCKS4},
                                                                {"socks5", icq::P_SOCKS5},
                                                                {"https", icq::P_HTTPS},
                                                                {"http", icq::P_HTTP}};
  auto sep = value.find("://");
  auto type = sep == std::string::npos ? kTypes.end() : kTypes.find(value.substr(0, sep));
  if (type == kTypes.end())
    throw BadOption{
        "--proxy needs TYPE://[USER@]HOST:PORT with TYPE socks4, socks5, https or "
        "http, not '" +
        value + "'"};
  s.proxy_type = type->second;
  std::string rest = value.substr(sep + 3);
  auto at = rest.rfind('@');
  if (at != std::string::npos) {
    s.proxy_user = rest.substr(0, at);
    if (s.proxy_user.empty()) throw BadOption{"--proxy: empty user name in '" + value + "'"};
    s.proxy_auth = true;
    rest = rest.substr(at + 1);
  }
  HostPort("--proxy", rest, true, s.proxy_host, s.proxy_port);
}

icq::TICQLangType Language(const std::string& value) {
  static const std::map<std::string, icq::TICQLangType> kLangs = {{"en", icq::LANG_EN},
                                                                  {"ru", icq::LANG_RU},
                                                                  {"hu", icq::LANG_HU},
                                                                  {"no", icq::LANG_NO},
                                                                  {"de", icq::LANG_DE}};
  auto it = kLangs.find(value);
  if (it == kLangs.end())
    throw BadOption{"--language must be one of en, ru, hu, no, de, not '" + value + "'"};
  return it->second;
}

std::string CodePage(const std::string& value) {
  // Only asks iconv whether it can convert from this name to UTF-8; the descriptor is closed at
  // once and the name is kept as given.
  iconv_t cd = iconv_open("UTF-8", value.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw BadOption{"--codepage: unknown code page '" + value + "'"};
  iconv_close(cd);
  return value;
}

// The digit count is checked before std::stoul: "256" fails on the range, "1000" on length.
std::uint8_t Timeout(const std::string& value) {
  if (!AllDigits(value) || value.size() > 3 || std::stoul(value) > 255)
    throw BadOption{"--timeout needs seconds from 0 to 255, not '" + value + "'"};
  return static_cast<std::uint8_t>(std::stoul(value));
}

std::uint32_t AlarmInterval(const std::string& value) {
  if (!AllDigits(value) || value.size() > 5 || std::stoul(value) > kMaxAlarmInterval)
    throw BadOption{"--alarm-interval needs seconds from 0 to " +
                    std::to_string(kMaxAlarmInterval) + ", not '" + value + "'"};
  return static_cast<std::uint32_t>(std::stoul(value));
}

// The first line of the file, without its line end. Reads at most
// kMaxPasswordFile bytes, so a device or a huge file cannot grow the
// process; warns when others may read the file or it is no regular file.
std::string ReadPasswordFile(const std::string& path, std::vector<std::string>& warnings) {
  const std::string shown = "--password-file '" + LogSafeUtf8(path) + "'";
  // O_NOCTTY keeps a terminal given as the path from becoming the controlling terminal, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw BadOption{"--password-file: cannot read '" + LogSafeUtf8(path) + "'"};
  struct stat st {};
  // The warnings need fstat to succeed; if it fails, the file is still read, just without them.
  if (::fstat(fd, &st) == 0) {
    if (!S_ISREG(st.st_mode)) warnings.push_back(shown + " is not a regular file");
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0)
      warnings.push_back(shown + " can be read by group or others (chmod 600 it)");
  }
  char buffer[kMaxPasswordFile];
  std::size_t got = 0;
  bool failed = false;
  // Reads until a newline is among the bytes read, the buffer is full, the file ends, or an error
  // occurs. An interrupted read is tried again.
  while (got < sizeof buffer && std::memchr(buffer, '\n', got) == nullptr) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const void* line_end = std::memchr(buffer, '\n', got);
  std::string first;
  // A line is copied only when the read did not fail and either a newline was found or the file
  // ended before the buffer filled; an empty file gives an empty password.
  if (!failed && (line_end != nullptr || got < sizeof buffer)) {
    // The length stops before the newline, then trailing carriage returns are dropped:
    // "secret\r\n" gives "secret".
    std::size_t length =
        line_end ? static_cast<std::size_t>(static_cast<const char*>(line_end) - buffer) : got;
    while (length > 0 && buffer[length - 1] == '\r') --length;
    first.assign(buffer, length);
  }
  // The buffer is wiped on every path, before any error is thrown.
  platform::SecureWipe(buffer, sizeof buffer);
  if (failed) throw BadOption{"--password-file: cannot read '" + LogSafeUtf8(path) + "'"};
  // A full buffer with no newline means the first line has at least 1024 bytes.
  if (line_end == nullptr && got == sizeof buffer)
    throw BadOption{shown + ": the first line is longer than " +
                    std::to_string(kMaxPasswordFile - 1) + " bytes"};
  return first;
}

}  // namespace

std::string UsageText() {
  return "Usage: parrotine [OPTIONS]\n"
         "The Parrotine ICQ answering bot: the window, or with --headless a service.\n"
         "\n"
         "  --headless               no window; log one line per event to standard error\n"
         "  --reconnect              headless: log in again after a failure (1 s to 5 min)\n"
         "  --connect                window: press Connect once the window is shown\n"
         "  --server HOST[:PORT]     login server (default login.icq.com:5190,\n"
         "                           or $PARROTINE_SERVER)\n"
         "  --uin N                  the bot account's number\n"
         "  --alarm N                the alarm number (default 0)\n"
         "  --alarm-interval SECONDS at most one alarm per sender in this time, 0 to\n"
         "                           86400 (default 0: every message alarms)\n"
         "  --table PATH             the reply table (default base.orb)\n"
         "  --proxy TYPE://[USER@]HOST:PORT\n"
         "                           TYPE: socks4, socks5, https, or http (the HTTP gateway);\n"
         "                           the proxy password comes from $PARROTINE_PROXY_PASSWORD\n"
         "  --proxy-resolve          let the proxy resolve host names\n"
         "  --gateway-host HOST[:PORT]\n"
         "                           the HTTP gateway behind an http:// proxy (default\n"
         "                           http.proxy.icq.com)\n"
         "  --language en|ru|hu|no|de  language of error texts (default ru)\n"
         "  --codepage NAME          code page of messages and the table (default "
         "Windows-1251)\n"
         "  --timeout SECONDS        login timeout, 0 to 255 (default 0: none)\n"
         "  --no-direct              accept no direct peer connections\n"
         "  --answer-offline         answer the messages stored while the bot was offline\n"
         "  --unicode-replies        send replies with non-ASCII letters as Unicode\n"
         "                           (UCS-2), for contacts whose clients do not read\n"
         "                           the code page\n"
         "  --match MODE             how messages meet commands: exact (default), nocase\n"
         "                           (case and surrounding blanks ignored), word (the\n"
         "                           command as a word or phrase in the message), regex\n"
         "                           (the command a regular expression, RE2, for the\n"
         "                           whole message)\n"
         "  --templates              fill in {uin}, {message}, {time}, {date} in replies\n"
         "  --only FILE              answer only the UINs listed in FILE, one a line\n"
         "  --ignore FILE            never answer the UINs listed in FILE\n"
         "  --match-log FILE         append one JSON line per message to FILE\n"
         "  --password-file PATH     read the password from the file's first line\n"
         "  --help, --version\n"
         "\n"
         "The password comes from $PARROTINE_PASSWORD or --password-file, never from the\n"
         "command line.\n";
}

// A checker that throws ends the walk, so later arguments are never looked at and only the first
// error is reported.
ParseResult ParseOptions(const std::vector<std::string>& args, const EnvLookup& env) {
  ParseResult result;
  Settings& s = result.settings;
  try {
    std::optional<std::string> password_file;
    bool server_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
      std::string name = args[i];
      std::optional<std::string> inline_value;
      // Only arguments starting with "--" are split, at the first '=': "--uin=1002" gives name
      // --uin and value 1002. Without '=', the value is the next argument whatever it looks like,
      // so "--uin --headless" fails on "--headless" as a number.
      if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      auto value = [&]() -> std::string {
        if (inline_value) return *inline_value;
        if (i + 1 >= args.size()) throw BadOption{name + " needs a value"};
        return args[++i];
      };
      // flag() throws on an inline value, so "--headless=1" is an error, not a true flag.
      auto flag = [&]() {
        if (inline_value) throw BadOption{name + " takes no value"};
        return true;
      };
      // --help and --version return at once: options after them go unchecked and no password is
      // read.
      if (name == "--help" && flag()) {
        result.action = ParseResult::kHelp;
        result.message = UsageText();
        return result;
      } else if (name == "--version" && flag()) {
        result.action = ParseResult::kVersion;
        result.message = std::string(kVersionText) + "\n";
        return result;
      } else if (name == "--headless") {
        s.headless = flag();
      } else if (name == "--reconnect") {
        s.reconnect = flag();
      } else if (name == "--connect") {
        s.connect = flag();
      } else if (name == "--proxy-resolve") {
        s.proxy_resolve = flag();
      } else if (name == "--no-direct") {
        s.no_direct = flag();
      } else if (name == "--answer-offline") {
        s.answer_offline = flag();
      } else if (name == "--unicode-replies") {
        s.unicode_replies = flag();
      } else if (name == "--templates") {
        s.templates = flag();
      } else if (name == "--match") {
        const std::string mode = value();
        auto parsed = ParseMatchMode(mode);
        if (!parsed)
          throw BadOption{"--match must be one of exact, nocase, word, regex, not '" +
                          LogSafeUtf8(mode) + "'"};
        s.match_mode = *parsed;
      } else if (name == "--only" || name == "--ignore" || name == "--match-log") {
        std::string& path = name == "--only"     ? s.only_file
                            : name == "--ignore" ? s.ignore_file
                                                 : s.match_log;
        path = value();
        if (path.empty()) throw BadOption{name + " needs a path"};
      } else if (name == "--server") {
        // A later --server replaces an earlier one, and server_given keeps PARROTINE_SERVER from
        // overriding either.
        HostPort("--server", value(), false, s.server, s.port);
        server_given = true;
      } else if (name == "--uin") {
        s.uin = BoxNumber("--uin", value());
      } else if (name == "--alarm") {
        s.alarm = BoxNumber("--alarm", value());
      } else if (name == "--alarm-interval") {
        s.alarm_interval = AlarmInterval(value());
      } else if (name == "--table") {
        s.table = value();
        if (s.table.empty()) throw BadOption{"--table needs a path"};
      } else if (name == "--proxy") {
        Proxy(value(), s);
      } else if (name == "--gateway-host") {
        // Kept as given: the gateway sees "host:port" in its URLs and host line.
        const std::string text = value();
        std::string host;
        std::uint16_t port = 0;
        // The parsed host and port are discarded; HostPort is called only for its checks.
        HostPort("--gateway-host", text, false, host, port);
        s.gateway_host = text;
      } else if (name == "--language") {
        s.language = Language(value());
      } else if (name == "--codepage") {
        s.codepage = CodePage(value());
      } else if (name == "--timeout") {
        s.timeout = Timeout(value());
      } else if (name == "--password-file") {
        // Only the path is kept; the file is read after the loop, so its place among the options
        // does not matter.
        password_file = value();
      } else if (name == "--password" || name == "--proxy-password") {
        throw BadOption{name +
                        " is not accepted on the command line: use the environment "
                        "variable PARROTINE_" +
                        std::string(name == "--password" ? "" : "PROXY_") + "PASSWORD" +
                        (name == "--password" ? " or --password-file" : "")};
      } else {
        throw BadOption{"unknown option '" + args[i] + "'"};
      }
    }
    // The variable is read only when no --server was given, an empty value is ignored, and it goes
    // through the same HostPort checks.
    if (!server_given) {
      if (auto env_server = env("PARROTINE_SERVER"); env_server && !env_server->empty())
        HostPort("PARROTINE_SERVER", *env_server, false, s.server, s.port);
    }
    // Moves, then wipes: a moved-from short string keeps its bytes.
    if (password_file) {
      // A password file wins: PARROTINE_PASSWORD is then not asked for at all.
      std::string pw = ReadPasswordFile(*password_file, result.warnings);
      s.password = std::move(pw);
      platform::SecureWipe(pw);
    } else if (auto pw = env("PARROTINE_PASSWORD")) {
      s.password = std::move(*pw);
      platform::SecureWipe(*pw);
    }
    if (auto pp = env("PARROTINE_PROXY_PASSWORD")) {
      s.proxy_pass = std::move(*pp);
      platform::SecureWipe(*pp);
    }
    // These run after every option is read, so the order of options does not matter.
    if (s.headless && s.uin.empty()) throw BadOption{"--headless needs --uin"};
    if (s.headless && !s.password)
      throw BadOption{"--headless needs the password in PARROTINE_PASSWORD or --password-file"};
    if (s.reconnect && !s.headless) throw BadOption{"--reconnect works with --headless only"};
    if (s.connect && s.headless)
      throw BadOption{
          "--connect is for the window; --headless "
          "always connects"};
  } catch (const BadOption& bad) {
    result.action = ParseResult::kError;
    result.message = "parrotine: " + bad.text + "\nTry 'parrotine --help'.\n";
    result.exit_code = 2;
  }
  return result;
}

// Scans environ for entries beginning "NAME="; if the name occurs more than once, the last such
// entry is the one taken and wiped.
std::optional<std::string> TakeSecretFromEnvironment(const char* name) {
  const std::size_t name_length = std::strlen(name);
  char* entry = nullptr;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, name, name_length) == 0 && (*e)[name_length] == '=') entry = *e;
  if (entry == nullptr) return std::nullopt;
  std::string value(entry + name_length + 1);
  ::unsetenv(name);
  // The text itself stays where it was (the start-up environment shows in
  // /proc/PID/environ): wipe it.
  platform::SecureWipe(entry, std::strlen(entry));
  return value;
}

ParseResult ParseOptions(int argc, char** argv) {
  // argv[0], the program name, is skipped when present.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Both secrets are taken before parsing, whether or not the options end up needing them.
  std::optional<std::string> password = TakeSecretFromEnvironment("PARROTINE_PASSWORD");
  std::optional<std::string> proxy_password = TakeSecretFromEnvironment("PARROTINE_PROXY_PASSWORD");
  // The lookup moves each secret out when asked; getenv answers every other name.
  ParseResult result = ParseOptions(args, [&](const char* name) -> std::optional<std::string> {
    if (std::strcmp(name, "PARROTINE_PASSWORD") == 0) return std::move(password);
    if (std::strcmp(name, "PARROTINE_PROXY_PASSWORD") == 0) return std::move(proxy_password);
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
  // Wipes what the lookup never handed over or left behind: both secrets after --help or an early
  // error, or PARROTINE_PASSWORD when --password-file was used.
  if (password) platform::SecureWipe(*password);
  if (proxy_password) platform::SecureWipe(*proxy_password);
  return result;
}

}  // namespace app

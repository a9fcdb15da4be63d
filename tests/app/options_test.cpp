/*
 * Checks how command-line arguments and environment variables become Settings: a table of accepted
 * command lines with a check per case, a table of rejected ones matched by a piece of their error
 * text, host names with control characters, and the password sources. ParseOptions gets an
 * argument vector and an EnvLookup built from a map. The last test instead uses the argc/argv
 * overload against the real process environment. Every rejection here must give kError with exit
 * code 2, while run, help and version give 0. The PasswordFile fixture writes files with chosen
 * modes into a temporary folder and checks warnings as well as results.
 */
#include "app/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "support/temp_dir.h"

namespace {

using app::ParseResult;
using app::Settings;

// Builds the lookup from a copy of the map captured by value, so the returned function stays valid
// after the caller's map is gone; an absent name gives nullopt.
app::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// One accepted command line: its arguments, the variables the lookup will show, the expected
// action, and a check on the settings, left null where only the action matters.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  ParseResult::Action action;
  std::function<void(const Settings&)> check;
};

// The table and its lambdas live in a function-local static, so they are built once, on first use.
const std::vector<Case>& Cases() {
  static const std::vector<Case> kCases = {
      {"defaults",
       {},
       {},
       ParseResult::kRun,
       [](const Settings& s) {
         EXPECT_FALSE(s.headless);
         EXPECT_EQ(s.server, "login.icq.com");
         EXPECT_EQ(s.port, 5190);
         EXPECT_EQ(s.table, "base.orb");
         EXPECT_EQ(s.alarm, "0");
         EXPECT_EQ(s.uin, "");
         EXPECT_EQ(s.language, icq::LANG_RU);
         EXPECT_EQ(s.codepage, "WINDOWS-1251");
         EXPECT_EQ(s.timeout, 0);
         EXPECT_EQ(s.proxy_type, icq::P_NONE);
         EXPECT_FALSE(s.no_direct);
         EXPECT_FALSE(s.answer_offline);
         // No password source was given, so the password stays unset.
         EXPECT_FALSE(s.password);
       }},
      {"answer offline messages, in either face",
       {"--answer-offline"},
       {},
       ParseResult::kRun,
       [](const Settings& s) {
         // --answer-offline alone turns the option on and keeps the window mode.
         EXPECT_TRUE(s.answer_offline);
         EXPECT_FALSE(s.headless);
       }},
      {"headless with everything",
       {"--headless", "--reconnect", "--server", "127.0.0.1:4000", "--uin", "123456789",
        "--alarm=42", "--table", "/srv/bot/base.orb", "--language", "de", "--codepage", "KOI8-R",
        "--timeout", "255", "--no-direct", "--proxy-resolve"},
       {{"PARROTINE_PASSWORD", "s3cret"}},
       ParseResult::kRun,
       [](const Settings& s) {
         EXPECT_TRUE(s.headless);
         EXPECT_TRUE(s.reconnect);
         EXPECT_EQ(s.server, "127.0.0.1");
         EXPECT_EQ(s.port, 4000);
         EXPECT_EQ(s.uin, "123456789");
         EXPECT_EQ(s.alarm, "42");
         EXPECT_EQ(s.table, "/srv/bot/base.orb");
         EXPECT_EQ(s.language, icq::LANG_DE);
         EXPECT_EQ(s.codepage, "KOI8-R");
         EXPECT_EQ(s.timeout, 255);
         EXPECT_TRUE(s.no_direct);
         EXPECT_TRUE(s.proxy_resolve);
         // The password comes from PARROTINE_PASSWORD, since no file was named.
         EXPECT_EQ(s.password, "s3cret");
       }},
      {"gateway host with a port, kept as given",
       {"--proxy", "http://127.0.0.1:8888", "--gateway-host", "127.0.0.1:8081"},
       {},
       ParseResult::kRun,
       [](const Settings& s) {
         EXPECT_EQ(s.proxy_type, icq::P_HTTP);
         // Unlike --server, the gateway host keeps its port inside the string instead of being
         // split.
         EXPECT_EQ(s.gateway_host, "127.0.0.1:8081");
       }},
      {"gateway host without a port",
       {"--gateway-host=gw.example"},
       {},
       ParseResult::kRun,
       [](const Settings& s) { EXPECT_EQ(s.gateway_host, "gw.example"); }},
      {"gateway host by default",
       {},
       {},
       ParseResult::kRun,
       [](const Settings& s) { EXPECT_EQ(s.gateway_host, "http.proxy.icq.com"); }},
      {"alarm interval",
       {"--alarm-interval", "86400"},
       {},
       ParseResult::kRun,
       [](const Settings& s) { EXPECT_EQ(s.alarm_interval, 86400u); }},
      {"alarm interval off by default",
       {},
       {},
       ParseResult::kRun,
       [](const Settings& s) { EXPECT_EQ(s.alarm_interval, 0u); }},
      {"server without port keeps 5190",
       {"--server", "icq.example"},
       {},
       ParseResult::kRun,
       [](const Settings& s) {
         EXPECT_EQ(s.server, "icq.example");
         // A host without a colon leaves the port at its default of 5190.
         EXPECT_EQ(s.port, 5190);
       }},
      {"PARROTINE_SERVER when no --server",
       {},
       {{"PARROTINE_SERVER", "127.0.0.1:5555"}},
       ParseResult::kRun,
       [](const Settings& s) {
         // PARROTINE_SERVER is split the same way as --server when the flag is missing.
         EXPECT_EQ(s.server, "127.0.0.1");
         EXPECT_EQ(s.port, 5555);
       }},
      {"--server beats PARROTINE_SERVER",
       {"--server", "a.example:1"},
       {{"PARROTINE_SERVER", "127.0.0.1:5555"}},
       ParseResult::kRun,
       [](const Settings& s) {
         // Both sources are present; the flag's host and port win together, not mixed with the
         // variable's.
         EXPECT_EQ(s.server, "a.example");
         EXPECT_EQ(s.port, 1);
       }},
      {"socks5 proxy with user",
       {"--proxy", "socks5://bob@127.0.0.1:1080"},
       {{"PARROTINE_PROXY_PASSWORD", "pw"}},
       ParseResult::kRun,
       [](const Settings& s) {
         EXPECT_EQ(s.proxy_type, icq::P_SOCKS5);
         EXPECT_EQ(s.proxy_host, "127.0.0.1");
         EXPECT_EQ(s.proxy_port, 1080);
         // The user is the part before @ in the URL, while its password can only come from
         // PARROTINE_PROXY_PASSWORD; naming a user sets proxy_auth.
         EXPECT_EQ(s.proxy_user, "bob");
         EXPECT_TRUE(s.proxy_auth);
         EXPECT_EQ(s.proxy_pass, "pw");
       }},
      {"http gateway proxy",
       {"--proxy=http://proxy.example:3128"},
       {},
       ParseResult::kRun,
       [](const Settings& s) {
         EXPECT_EQ(s.proxy_type, icq::P_HTTP);
         EXPECT_EQ(s.proxy_host, "proxy.example");
         EXPECT_EQ(s.proxy_port, 3128);
         // Without a user in the URL, proxy_auth stays off.
         EXPECT_FALSE(s.proxy_auth);
       }},
      {"socks4 and https",
       {"--proxy", "socks4://h:1", "--proxy", "https://h2:443"},
       {},
       ParseResult::kRun,
       [](const Settings& s) { EXPECT_EQ(s.proxy_type, icq::P_HTTPS); }},
      {"window connect",
       {"--connect", "--uin", "1"},
       {},
       ParseResult::kRun,
       [](const Settings& s) { EXPECT_TRUE(s.connect); }},
      {"unicode replies, window face",
       {"--unicode-replies", "--uin", "1"},
       {},
       ParseResult::kRun,
       [](const Settings& s) {
         EXPECT_TRUE(s.unicode_replies);
         EXPECT_FALSE(s.headless);
       }},
      {"unicode replies, headless face",
       {"--headless", "--uin", "1", "--unicode-replies"},
       {{"PARROTINE_PASSWORD", "x"}},
       ParseResult::kRun,
       [](const Settings& s) {
         // In headless mode the flag still takes effect when it comes after --uin.
         EXPECT_TRUE(s.unicode_replies);
         EXPECT_TRUE(s.headless);
       }},
      {"no unicode replies unless asked",
       {"--uin", "1"},
       {},
       ParseResult::kRun,
       [](const Settings& s) { EXPECT_FALSE(s.unicode_replies); }},
      {"reply rules off by default",
       {},
       {},
       ParseResult::kRun,
       [](const Settings& s) {
         // Without reply-rule options, matching is exact, templates are off and no list or match
         // log path is set.
         EXPECT_EQ(s.match_mode, app::MatchMode::kExact);
         EXPECT_FALSE(s.templates);
         EXPECT_EQ(s.only_file, "");
         EXPECT_EQ(s.ignore_file, "");
         EXPECT_EQ(s.match_log, "");
       }},
      {"reply rules, headless face",
       {"--headless", "--uin", "1", "--match", "regex", "--templates", "--only", "a.txt",
        "--ignore=b.txt", "--match-log", "/var/log/m.json"},
       {{"PARROTINE_PASSWORD", "x"}},
       ParseResult::kRun,
       [](const Settings& s) {
         // The spaced and the = forms both set the paths, and the name regex maps to kRegex.
         EXPECT_EQ(s.match_mode, app::MatchMode::kRegex);
         EXPECT_TRUE(s.templates);
         EXPECT_EQ(s.only_file, "a.txt");
         EXPECT_EQ(s.ignore_file, "b.txt");
         EXPECT_EQ(s.match_log, "/var/log/m.json");
       }},
      {"match modes, window face",
       {"--match=nocase"},
       {},
       ParseResult::kRun,
       [](const Settings& s) { EXPECT_EQ(s.match_mode, app::MatchMode::kNoCase); }},
      {"word mode",
       {"--match", "word"},
       {},
       ParseResult::kRun,
       [](const Settings& s) { EXPECT_EQ(s.match_mode, app::MatchMode::kWord); }},
      {"help", {"--uin", "1", "--help"}, {}, ParseResult::kHelp, nullptr},
      {"version", {"--version"}, {}, ParseResult::kVersion, nullptr},
  };
  return kCases;
}

TEST(Options, GoodCommandLines) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh lookup from its own map, so no case sees another's variables.
    ParseResult r = app::ParseOptions(c.args, Env(c.env));
    // The message is shown only when the action differs, to explain an unexpected rejection.
    ASSERT_EQ(r.action, c.action) << r.message;
    // Help and version count as success, so they must exit with 0 too.
    EXPECT_EQ(r.exit_code, 0);
    // Cases that only check the action have a null check and skip this step.
    if (c.check) c.check(r.settings);
  }
}

TEST(Options, BadCommandLinesExitWith2) {
  const std::map<std::string, std::string> pw = {{"PARROTINE_PASSWORD", "x"}};
  // Each pair is a rejected argument list and a piece of text its error message must contain, so
  // the message may carry more detail around it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--uin"}, "--uin needs a value"},
      {{"--uin", "12a"}, "--uin needs a number"},
      {{"--uin", "1234567890"}, "--uin needs a number"},
      {{"--alarm", ""}, "--alarm needs a number"},
      {{"--alarm", "-5"}, "--alarm needs a number"},
      {{"--server", ":5190"}, "bad host"},
      {{"--server", "h:0"}, "bad port"},
      {{"--server", "h:65536"}, "bad port"},
      {{"--server", "h:x"}, "bad port"},
      {{"--gateway-host", ""}, "--gateway-host: bad host"},
      {{"--gateway-host", "gw:0"}, "--gateway-host: bad port"},
      {{"--gateway-host"}, "--gateway-host needs a value"},
      {{"--proxy", "ftp://h:1"}, "--proxy needs TYPE://"},
      {{"--proxy", "socks5://h"}, "needs HOST:PORT"},
      {{"--proxy", "socks5://@h:1"}, "empty user name"},
      {{"--language", "fr"}, "--language must be one of"},
      {{"--codepage", "NO-SUCH-CP"}, "unknown code page"},
      {{"--timeout", "256"}, "--timeout needs seconds"},
      {{"--timeout", "-1"}, "--timeout needs seconds"},
      {{"--alarm-interval", "86401"}, "--alarm-interval needs seconds from 0 to 86400"},
      {{"--alarm-interval", "1m"}, "--alarm-interval needs seconds"},
      {{"--alarm-interval"}, "--alarm-interval needs a value"},
      {{"--password", "hunter2"}, "not accepted on the command line"},
      {{"--password=hunter2"}, "not accepted on the command line"},
      {{"--no-direct=1"}, "takes no value"},
      {{"--unicode-replies=1"}, "takes no value"},
      {{"--password-file", "/nonexistent/pw"}, "cannot read"},
      {{"--headless"}, "--headless needs --uin"},
      {{"--headless", "--uin", "5"}, "needs the password"},
      {{"--reconnect"}, "--reconnect works with --headless only"},
      {{"positional"}, "unknown option 'positional'"},
      {{"--match", "fuzzy"}, "--match must be one of exact, nocase, word, regex, not 'fuzzy'"},
      {{"--match", "Regex"}, "--match must be one of"},
      {{"--match"}, "--match needs a value"},
      {{"--templates=yes"}, "--templates takes no value"},
      {{"--only", ""}, "--only needs a path"},
      {{"--ignore="}, "--ignore needs a path"},
      {{"--match-log"}, "--match-log needs a value"},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(args[0]);
    // The lone --headless case gets a password, so the missing --uin is the error reported; every
    // other case sees an empty environment, which is how --headless --uin 5 fails on the password.
    ParseResult r = app::ParseOptions(args, Env(args[0] == "--headless" && args.size() == 1
                                                    ? pw
                                                    : std::map<std::string, std::string>{}));
    EXPECT_EQ(r.action, ParseResult::kError);
    EXPECT_EQ(r.exit_code, 2);
    // Matching by substring lets a short fragment such as bad port serve several cases.
    EXPECT_NE(r.message.find(text), std::string::npos) << r.message;
    // The rejected password is not echoed back.
    EXPECT_EQ(r.message.find("hunter2"), std::string::npos);
  }
}

TEST(Options, PasswordFileBeatsEnvironmentAndLosesItsLineEnd) {
  // mkstemp replaces the X's in place and creates the file, so the name must be a writable array.
  char path[] = "/tmp/parrotine-pw-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Only the first line counts: its CR LF is stripped and the second line is ignored.
  std::ofstream(path) << "from file\r\nsecond line\n";
  ParseResult r = app::ParseOptions({"--headless", "--uin", "7", "--password-file", path},
                                    Env({{"PARROTINE_PASSWORD", "from env"}}));
  // The file is removed before any assertion can end the test early, so none is left behind.
  std::remove(path);
  ASSERT_EQ(r.action, ParseResult::kRun) << r.message;
  // The file wins over PARROTINE_PASSWORD, which is also set.
  EXPECT_EQ(r.settings.password, "from file");
}

// Host names reach the log and the resolver: controls, blanks and
// anything beyond printable ASCII are refused, and the refusal shows them
// escaped.
TEST(Options, HostsRefuseControlCharacters) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* what;
  } cases[] = {
      {"CR in --server", {"--server", "evil\r2026-12-15 forged line:5190"}, {}, "--server"},
      {"line feed in --server", {"--server=host\n"}, {}, "--server"},
      {"escape in --server", {"--server", "\x1B[2Jhost"}, {}, "--server"},
      {"tab in --server", {"--server", "ho\tst:5190"}, {}, "--server"},
      {"DEL in --server", {"--server", "host\x7F"}, {}, "--server"},
      {"C1 in --server", {"--server", "host\xC2\x9B"}, {}, "--server"},
      {"override in --server", {"--server", "\xE2\x80\xAEhost"}, {}, "--server"},
      {"CR in PARROTINE_SERVER", {}, {{"PARROTINE_SERVER", "host\r:5190"}}, "PARROTINE_SERVER"},
      {"escape in the proxy host", {"--proxy", "socks5://\x1B]0;x\x07:1080"}, {}, "--proxy"},
      {"CR in the proxy host", {"--proxy", "https://user@pro\rxy:3128"}, {}, "--proxy"},
      {"CR LF in the gateway host", {"--gateway-host", "gw\r\nX-Forged"}, {}, "--gateway-host"},
      {"blank in the gateway host", {"--gateway-host", "gw example"}, {}, "--gateway-host"},
      {"tab in the gateway host", {"--gateway-host=gw\t:80"}, {}, "--gateway-host"},
      {"DEL in the gateway host", {"--gateway-host", "gw\x7F"}, {}, "--gateway-host"},
      {"escape in the gateway host", {"--gateway-host", "\x1B[2Jgw"}, {}, "--gateway-host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = app::ParseOptions(c.args, Env(c.env));
    EXPECT_EQ(r.action, ParseResult::kError);
    EXPECT_EQ(r.exit_code, 2);
    // The error names the option or variable that held the host, so PARROTINE_SERVER is reported
    // by its own name.
    EXPECT_NE(r.message.find(std::string(c.what) + ": bad host"), std::string::npos) << r.message;
    // Only the two line ends of the message itself.
    EXPECT_EQ(std::count(r.message.begin(), r.message.end(), '\n'), 2) << r.message;
    // No control byte, two-byte C1 control or direction override may appear raw; the message must
    // show them escaped.
    for (const char* raw : {"\r", "\t", "\x1B", "\x07", "\x7F", "\xC2\x9B", "\xE2\x80\xAE"})
      EXPECT_EQ(r.message.find(raw), std::string::npos) << "raw control in: " << r.message;
  }
}

// A folder of files to read the password from, removed at the end.
class PasswordFile : public ::testing::Test {
 protected:
  // Writes in binary so CR LF reaches the file unchanged, then sets the mode with chmod, which the
  // umask does not narrow as it would the mode at creation.
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
    return path;
  }
  // Passes an empty environment, so the password can come only from the file.
  static ParseResult Parse(const std::string& path) {
    return app::ParseOptions({"--headless", "--uin", "7", "--password-file", path}, Env({}));
  }
  // True when any warning contains the text as a substring.
  static bool Warned(const ParseResult& r, const std::string& text) {
    for (const std::string& w : r.warnings)
      if (w.find(text) != std::string::npos) return true;
    return false;
  }
  testsupport::TempDir temp_;
  // Declared after temp_ so that temp_ is constructed first; members initialize in declaration
  // order, and this initializer calls temp_.path().
  std::string dir_ = temp_.path();
};

TEST_F(PasswordFile, WarnsAboutOpenFilesAndReadsAtMostOneKiB) {
  constexpr char kOthers[] = "can be read by group or others";
  constexpr char kNotRegular[] = "is not a regular file";
  // A folder with mode 0700 is closed to group and others, so it should only draw the not-regular
  // warning.
  mkdir((dir_ + "/folder").c_str(), 0700);
  const struct {
    const char* name;
    std::string path;
    ParseResult::Action action;
    std::string password_or_error;
    bool warns_others;
    bool warns_not_regular;
  } cases[] = {
      {"0600 file", Write("private", "pw one\n", 0600), ParseResult::kRun, "pw one", false, false},
      {"0640 file", Write("group", "pw two\r\n", 0640), ParseResult::kRun, "pw two", true, false},
      {"0644 file", Write("world", "pw three", 0644), ParseResult::kRun, "pw three", true, false},
      {"0604 file", Write("other", "pw four\n", 0604), ParseResult::kRun, "pw four", true, false},
      {"longest first line", Write("long", std::string(1023, 'p') + "\nrest", 0600),
       ParseResult::kRun, std::string(1023, 'p'), false, false},
      {"first line too long", Write("longer", std::string(1024, 'p') + "\n", 0600),
       ParseResult::kError, "longer than 1023 bytes", false, false},
      {"/dev/zero", "/dev/zero", ParseResult::kError, "longer than 1023 bytes", true, true},
      {"folder", dir_ + "/folder", ParseResult::kError, "cannot read", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    ParseResult r = Parse(c.path);
    // Reading /dev/zero never ends on its own; the 10-second bound shows the reader stops at its
    // limit instead of reading on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(r.action, c.action) << r.message;
    if (c.action == ParseResult::kRun)
      EXPECT_EQ(r.settings.password, c.password_or_error);
    else
      EXPECT_NE(r.message.find(c.password_or_error), std::string::npos) << r.message;
    // /dev/zero draws both warnings, since it is a device and its usual permissions let others
    // read it, and it fails because its first line exceeds 1023 bytes.
    EXPECT_EQ(Warned(r, kOthers), c.warns_others);
    EXPECT_EQ(Warned(r, kNotRegular), c.warns_not_regular);
    // Every warning must name the path it is about.
    for (const std::string& w : r.warnings) EXPECT_NE(w.find(c.path), std::string::npos) << w;
  }
}

// A FIFO (as `--password-file <(...)` gives) is read, with a warning.
TEST_F(PasswordFile, FifoIsReadWithAWarning) {
  const std::string path = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
  // thread while Parse opens the read end.
  auto writer = std::async(std::launch::async,
                           [&] { std::ofstream(path, std::ios::binary) << "from a pipe\n"; });
  ParseResult r = Parse(path);
  // Waits for the writer to finish, which also ends its thread before the fixture removes the
  // folder.
  writer.get();
  ASSERT_EQ(r.action, ParseResult::kRun) << r.message;
  EXPECT_EQ(r.settings.password, "from a pipe");
  EXPECT_TRUE(Warned(r, "is not a regular file"));
  // The FIFO was made with 0600, so only the not-regular warning appears.
  EXPECT_FALSE(Warned(r, "group or others"));
}

// Read from the process environment, the passwords leave it, and the text
// of the variable is wiped where it was.
TEST(Options, PasswordVariablesLeaveTheEnvironment) {
  ASSERT_EQ(setenv("PARROTINE_PASSWORD", "env secret 1", 1), 0);
  ASSERT_EQ(setenv("PARROTINE_PROXY_PASSWORD", "proxy secret 2", 1), 0);
  // The pointers into the environment are kept so that, after parsing, the bytes they point to can
  // be checked.
  char* value = std::getenv("PARROTINE_PASSWORD");
  char* proxy_value = std::getenv("PARROTINE_PROXY_PASSWORD");
  const char* argv[] = {"parrotine", "--headless", "--uin", "5"};
  // This overload reads the real process environment instead of a lookup; argv[0] is the program
  // name, as in main.
  ParseResult r = app::ParseOptions(4, const_cast<char**>(argv));
  ASSERT_EQ(r.action, ParseResult::kRun) << r.message;
  EXPECT_EQ(r.settings.password, "env secret 1");
  EXPECT_EQ(r.settings.proxy_pass, "proxy secret 2");
  EXPECT_EQ(std::getenv("PARROTINE_PASSWORD"), nullptr);
  EXPECT_EQ(std::getenv("PARROTINE_PROXY_PASSWORD"), nullptr);
  // 12 and 14 are the lengths of the two values set above, so each old value must now be all zero
  // bytes.
  EXPECT_EQ(std::string(value, 12), std::string(12, '\0'));
  EXPECT_EQ(std::string(proxy_value, 14), std::string(14, '\0'));
}

}  // namespace

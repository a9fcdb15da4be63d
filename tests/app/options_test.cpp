#include "app/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

namespace {

using app::ParseResult;
using app::Settings;

app::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  ParseResult::Action action;
  std::function<void(const Settings&)> check;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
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
         EXPECT_FALSE(s.password);
       }},
      {"answer offline messages, in either face",
       {"--answer-offline"},
       {},
       ParseResult::kRun,
       [](const Settings& s) {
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
         EXPECT_EQ(s.password, "s3cret");
       }},
      {"server without port keeps 5190",
       {"--server", "icq.example"},
       {},
       ParseResult::kRun,
       [](const Settings& s) {
         EXPECT_EQ(s.server, "icq.example");
         EXPECT_EQ(s.port, 5190);
       }},
      {"PARROTINE_SERVER when no --server",
       {},
       {{"PARROTINE_SERVER", "127.0.0.1:5555"}},
       ParseResult::kRun,
       [](const Settings& s) {
         EXPECT_EQ(s.server, "127.0.0.1");
         EXPECT_EQ(s.port, 5555);
       }},
      {"--server beats PARROTINE_SERVER",
       {"--server", "a.example:1"},
       {{"PARROTINE_SERVER", "127.0.0.1:5555"}},
       ParseResult::kRun,
       [](const Settings& s) {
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
         EXPECT_TRUE(s.unicode_replies);
         EXPECT_TRUE(s.headless);
       }},
      {"no unicode replies unless asked",
       {"--uin", "1"},
       {},
       ParseResult::kRun,
       [](const Settings& s) { EXPECT_FALSE(s.unicode_replies); }},
      {"help", {"--uin", "1", "--help"}, {}, ParseResult::kHelp, nullptr},
      {"version", {"--version"}, {}, ParseResult::kVersion, nullptr},
  };
  return cases;
}

TEST(Options, GoodCommandLines) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ParseResult r = app::ParseOptions(c.args, Env(c.env));
    ASSERT_EQ(r.action, c.action) << r.message;
    EXPECT_EQ(r.exit_code, 0);
    if (c.check) c.check(r.settings);
  }
}

TEST(Options, BadCommandLinesExitWith2) {
  const std::map<std::string, std::string> pw = {{"PARROTINE_PASSWORD", "x"}};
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
      {{"--proxy", "ftp://h:1"}, "--proxy needs TYPE://"},
      {{"--proxy", "socks5://h"}, "needs HOST:PORT"},
      {{"--proxy", "socks5://@h:1"}, "empty user name"},
      {{"--language", "fr"}, "--language must be one of"},
      {{"--codepage", "NO-SUCH-CP"}, "unknown code page"},
      {{"--timeout", "256"}, "--timeout needs seconds"},
      {{"--timeout", "-1"}, "--timeout needs seconds"},
      {{"--password", "hunter2"}, "not accepted on the command line"},
      {{"--password=hunter2"}, "not accepted on the command line"},
      {{"--no-direct=1"}, "takes no value"},
      {{"--unicode-replies=1"}, "takes no value"},
      {{"--password-file", "/nonexistent/pw"}, "cannot read"},
      {{"--headless"}, "--headless needs --uin"},
      {{"--headless", "--uin", "5"}, "needs the password"},
      {{"--reconnect"}, "--reconnect works with --headless only"},
      {{"positional"}, "unknown option 'positional'"},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(args[0]);
    ParseResult r = app::ParseOptions(args, Env(args[0] == "--headless" && args.size() == 1
                                                    ? pw
                                                    : std::map<std::string, std::string>{}));
    EXPECT_EQ(r.action, ParseResult::kError);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.message.find(text), std::string::npos) << r.message;
    // The rejected password is not echoed back.
    EXPECT_EQ(r.message.find("hunter2"), std::string::npos);
  }
}

TEST(Options, PasswordFileBeatsEnvironmentAndLosesItsLineEnd) {
  char path[] = "/tmp/parrotine-pw-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "from file\r\nsecond line\n";
  ParseResult r = app::ParseOptions({"--headless", "--uin", "7", "--password-file", path},
                                    Env({{"PARROTINE_PASSWORD", "from env"}}));
  std::remove(path);
  ASSERT_EQ(r.action, ParseResult::kRun) << r.message;
  EXPECT_EQ(r.settings.password, "from file");
}

}  // namespace

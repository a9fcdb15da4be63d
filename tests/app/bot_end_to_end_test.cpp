// The bot's executable, headless, against the sandbox OSCAR server: real
// processes on 127.0.0.1, a visitor account and the alarm account chatting
// with it through the sandbox's visitor console, directly and through real
// proxies (microsocks, tinyproxy).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/child_process.h"
#include "support/hex.h"
#include "support/memory_scan.h"
#include "support/proxies.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSandboxDir = PARROTINE_SANDBOX_DIR;

using testsupport::ChildProcess;
using testsupport::Proxy;
using testsupport::ReadFile;
using testsupport::Sandbox;

class BotEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows-1251 table: "hi" -> "hello there", "привет" -> "здравствуй".
    std::ofstream(dir_ + "/base.orb", std::ios::binary)
        << "hi\r\nhello there\r\n\r\n"
           "\xEF\xF0\xE8\xE2\xE5\xF2\r\n\xE7\xE4\xF0\xE0\xE2\xF1\xF2\xE2\xF3\xE9\r\n\r\n";
    sandbox_ = std::make_unique<Sandbox>(
        std::vector<std::string>{"1001:pass1", "1002:secret2", "1003:third3"});
    ASSERT_TRUE(sandbox_->ready()) << "the sandbox did not start: " << sandbox_->Log();
    login_port_ = sandbox_->login_port;
  }
  void TearDown() override {
    bot_.reset();
    sandbox_.reset();
  }

  std::string Server() const { return "127.0.0.1:" + std::to_string(login_port_); }

  // Sends `text` as 1002 and returns what the visitor printed for the bot's
  // replies; `extra` goes to the visitor's command line.
  std::string Visit(const std::string& text, int replies = 1,
                    const std::vector<std::string>& extra = {}) {
    const std::string out = dir_ + "/visit.out";
    std::vector<std::string> argv({"python3", kSandboxDir + "/visitor.py", "--server", Server(),
                                   "--uin", "1002", "--password", "secret2", "--to", "1001",
                                   "--send", text, "--expect-replies", std::to_string(replies),
                                   "--timeout", "15"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess visitor(argv, out, dir_ + "/visit.err");
    EXPECT_EQ(visitor.Wait(30s), 0) << ReadFile(dir_ + "/visit.err");
    return ReadFile(out);
  }

  testsupport::TempDir temp_;
  std::string dir_ = temp_.path();
  int login_port_ = 0;
  std::unique_ptr<Sandbox> sandbox_;
  std::unique_ptr<ChildProcess> bot_;
};

TEST_F(BotEndToEnd, AnswersVisitorAndAlarmAccount) {
  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{PARROTINE_EXE, "--headless", "--server", Server(), "--uin", "1001",
                               "--alarm", "1003", "--table", dir_ + "/base.orb", "--no-direct"},
      dir_ + "/bot.out", dir_ + "/bot.log", std::vector<std::string>{"PARROTINE_PASSWORD=pass1"});
  ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK")
      << ReadFile(dir_ + "/bot.log");

  // The alarm account listens for the bot's alarms.
  ChildProcess alarm(
      {"python3", kSandboxDir + "/visitor.py", "--server", Server(), "--uin", "1003", "--password",
       "third3", "--to", "1001", "--expect-replies", "4", "--timeout", "60"},
      dir_ + "/alarm.out", dir_ + "/alarm.err");
  ASSERT_EQ(sandbox_->Control("wait_online 1003 timeout=20").substr(0, 2), "OK");

  EXPECT_EQ(Visit("911"), "1001: Help me!\n");
  EXPECT_EQ(Visit("hi"), "1001: hello there\n");
  EXPECT_EQ(Visit("nothing matches this"), "1001: \n");
  EXPECT_EQ(Visit("привет"), "1001: здравствуй\n");

  EXPECT_EQ(alarm.Wait(30s), 0) << ReadFile(dir_ + "/alarm.err");
  EXPECT_EQ(ReadFile(dir_ + "/alarm.out"), "1001: Help me!\n1001: \n1001: \n1001: \n");

  ASSERT_EQ(sandbox_->Control("clear 1001"), "OK");
  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
  // The sign-off reached the server before the bot closed the connection
  // and exited: one empty channel-1 frame (2A 01, a sequence, 00 00).
  const std::string frames = sandbox_->Control("frames 1001 conn=session");
  EXPECT_EQ(frames.size(), 17u) << frames;
  EXPECT_EQ(frames.rfind("OK 1 2a01", 0), 0u) << frames;
  EXPECT_EQ(frames.substr(frames.size() - 4), "0000") << frames;
  const std::string log = ReadFile(dir_ + "/bot.log");
  EXPECT_NE(log.find("signed on as 1001"), std::string::npos) << log;
  EXPECT_NE(log.find("message from 1002: 911"), std::string::npos) << log;
  EXPECT_NE(log.find("answered 1002: Help me!"), std::string::npos) << log;
  EXPECT_NE(log.find("message from 1002: привет"), std::string::npos) << log;
  EXPECT_NE(log.find("signed off"), std::string::npos) << log;
  EXPECT_EQ(log.find("pass1"), std::string::npos) << "the password was logged";
}

// A peer connects to the bot directly: the bot learns the peer's cookie
// from a presence notice, the peer (signed on as the alarm account 1002)
// learns the bot's port from the bot's own presence, sends "911" over the
// direct connection, and the bot's answers come back through the server.
TEST_F(BotEndToEnd, AnswersAMessageThatArrivesDirectly) {
  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{PARROTINE_EXE, "--headless", "--server", Server(), "--uin", "1001",
                               "--alarm", "1002", "--table", dir_ + "/base.orb"},
      dir_ + "/bot.out", dir_ + "/bot.log", std::vector<std::string>{"PARROTINE_PASSWORD=pass1"});
  ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK")
      << ReadFile(dir_ + "/bot.log");
  // The cookie goes least significant byte first in the notice.
  ASSERT_EQ(sandbox_->Control("ONLINE 1001 contact=1002 int_ip=127.0.0.1 dccookie=0x11223344"),
            "OK");

  ChildProcess peer({"python3", kSandboxDir + "/dc_visitor.py", "--server", Server(), "--uin",
                     "1002", "--password", "secret2", "--to", "1001", "--cookie", "0x11223344",
                     "--send", "911", "--expect-messages", "2", "--timeout", "20"},
                    dir_ + "/peer.out", dir_ + "/peer.err");
  EXPECT_EQ(peer.Wait(60s), 0) << ReadFile(dir_ + "/peer.err") << ReadFile(dir_ + "/bot.log");
  const std::string out = ReadFile(dir_ + "/peer.out");
  // The direct acknowledgement, then the alarm and the answer.
  EXPECT_NE(out.find("* ack seq=0x0100\n1001: Help me!\n1001: Help me!\n"), std::string::npos)
      << out;
  const std::string log = ReadFile(dir_ + "/bot.log");
  EXPECT_NE(log.find("message from 1002: 911"), std::string::npos) << log;
}

// A message sent while the bot is offline is stored by the server; the bot
// started with --answer-offline fetches it at login and answers it.
TEST_F(BotEndToEnd, AnswersMessageSentWhileOffline) {
  const std::string out = dir_ + "/visit.out";
  ChildProcess visitor(
      {"python3", kSandboxDir + "/visitor.py", "--server", Server(), "--uin", "1002", "--password",
       "secret2", "--to", "1001", "--send", "hi", "--expect-replies", "1", "--timeout", "40"},
      out, dir_ + "/visit.err");
  bool stored = false;
  for (int i = 0; i < 200 && !stored; ++i) {
    stored = sandbox_->Control("offline_store 1001").rfind("OK 1 ", 0) == 0;
    if (!stored) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(stored) << ReadFile(dir_ + "/visit.err");

  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{PARROTINE_EXE, "--headless", "--server", Server(), "--uin", "1001",
                               "--table", dir_ + "/base.orb", "--no-direct", "--answer-offline"},
      dir_ + "/bot.out", dir_ + "/bot.log", std::vector<std::string>{"PARROTINE_PASSWORD=pass1"});
  EXPECT_EQ(visitor.Wait(30s), 0) << ReadFile(dir_ + "/visit.err") << ReadFile(dir_ + "/bot.log");
  EXPECT_EQ(ReadFile(out), "1001: hello there\n");
  // Answered once, then deleted at the server.
  bool deleted = false;
  for (int i = 0; i < 200 && !deleted; ++i) {
    deleted = sandbox_->Control("offline_store 1001") == "OK 0";
    if (!deleted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(deleted);
  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
  const std::string log = ReadFile(dir_ + "/bot.log");
  EXPECT_NE(log.find("answered 1002: hello there"), std::string::npos) << log;
}

// A visitor whose client sends UCS-2 (character set 2), and a bot told to
// answer non-ASCII texts the same way.
TEST_F(BotEndToEnd, AnswersUcs2VisitorInUcs2) {
  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{PARROTINE_EXE, "--headless", "--server", Server(), "--uin", "1001",
                               "--table", dir_ + "/base.orb", "--no-direct", "--unicode-replies"},
      dir_ + "/bot.out", dir_ + "/bot.log", std::vector<std::string>{"PARROTINE_PASSWORD=pass1"});
  ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK")
      << ReadFile(dir_ + "/bot.log");

  const std::vector<std::string> ucs2 = {"--charset", "2"};
  // An ASCII answer stays character set 0; a Cyrillic one goes as UCS-2.
  EXPECT_EQ(Visit("911", 1, ucs2), "1001: Help me!\n");
  EXPECT_EQ(Visit("привет", 1, ucs2), "1001 [UCS-2]: здравствуй\n");

  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
  const std::string log = ReadFile(dir_ + "/bot.log");
  EXPECT_NE(log.find("message from 1002: 911"), std::string::npos) << log;
  EXPECT_NE(log.find("message from 1002: привет"), std::string::npos) << log;
  EXPECT_NE(log.find("answered 1002: здравствуй"), std::string::npos) << log;
}

// A signed-on bot holds its password once (the component's copy, kept for
// reconnects): not in its environment, not in the options or conversions.
TEST_F(BotEndToEnd, PasswordLeavesEnvironmentAndLingersOnce) {
  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{PARROTINE_EXE, "--headless", "--server", Server(), "--uin", "1001",
                               "--table", dir_ + "/base.orb", "--no-direct"},
      dir_ + "/bot.out", dir_ + "/bot.log", std::vector<std::string>{"PARROTINE_PASSWORD=pass1"});
  ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK")
      << ReadFile(dir_ + "/bot.log");
  EXPECT_EQ(Visit("hi"), "1001: hello there\n");

  const std::string environ_text = ReadFile("/proc/" + std::to_string(bot_->pid()) + "/environ");
  ASSERT_FALSE(environ_text.empty()) << "cannot read the bot's environment";
  EXPECT_EQ(environ_text.find("PARROTINE_PASSWORD"), std::string::npos);
  EXPECT_EQ(environ_text.find("pass1"), std::string::npos);

  // "pass1", masked; a sanitized bot keeps copies of the sanitizer's own.
  if (!memory_scan::kSanitized) {
    const auto plain =
        memory_scan::CountMasked(bot_->pid(), testsupport::UnhexBytes("2A 3B 29 29 6B"));
    ASSERT_TRUE(plain) << "cannot read the bot's memory";
    EXPECT_EQ(*plain, 1u);
  }
  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
}

TEST_F(BotEndToEnd, BadPasswordWithoutReconnectExitsWithFailure) {
  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{PARROTINE_EXE, "--headless", "--server", Server(), "--uin", "1001",
                               "--table", dir_ + "/base.orb", "--no-direct", "--language", "en"},
      dir_ + "/bot.out", dir_ + "/bot.log", std::vector<std::string>{"PARROTINE_PASSWORD=wrong"});
  EXPECT_EQ(bot_->Wait(20s), 1);
  const std::string log = ReadFile(dir_ + "/bot.log");
  EXPECT_NE(log.find("error: "), std::string::npos) << log;
  EXPECT_NE(log.find("connection failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong"), std::string::npos) << "the password was logged";
}

TEST_F(BotEndToEnd, ReconnectsAfterTheServerDropsTheSession) {
  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{PARROTINE_EXE, "--headless", "--reconnect", "--server", Server(),
                               "--uin", "1001", "--table", dir_ + "/base.orb", "--no-direct"},
      dir_ + "/bot.out", dir_ + "/bot.log", std::vector<std::string>{"PARROTINE_PASSWORD=pass1"});
  ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK");
  EXPECT_EQ(sandbox_->Control("kick 1001").substr(0, 2), "OK");
  // Offline, then back within the first pause (1 s) plus a login.
  ASSERT_EQ(sandbox_->Control("wait_offline 1001 timeout=10").substr(0, 2), "OK");
  ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK")
      << ReadFile(dir_ + "/bot.log");
  bot_->Signal(SIGINT);
  EXPECT_EQ(bot_->Wait(10s), 0);
  const std::string log = ReadFile(dir_ + "/bot.log");
  EXPECT_NE(log.find("logging in again in 1 s"), std::string::npos) << log;
  EXPECT_NE(log.find("signing off (SIGINT)"), std::string::npos) << log;
}

// The JSON lines of a match log, read back by Python's json module and
// printed one list per line: uin, message, answered, row, reply, alarm,
// and whether time is UTC ISO 8601.
std::string ParseMatchLog(const std::string& path, const std::string& dir) {
  const std::string out = dir + "/json.out";
  ChildProcess python(
      {"python3", "-c",
       "import json, re, sys\n"
       "for line in open(sys.argv[1], encoding='utf-8'):\n"
       "    o = json.loads(line)\n"
       "    t = bool(re.fullmatch(r'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ', o['time']))\n"
       "    print(json.dumps([o['uin'], o['message'], o['answered'], o['row'], o['reply'],\n"
       "                      o['alarm'], t], ensure_ascii=False))\n",
       path},
      out, dir + "/json.err");
  EXPECT_EQ(python.Wait(30s), 0) << ReadFile(dir + "/json.err");
  return ReadFile(out);
}

// Local date as the bot's {date} writes it.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return date;
}

// Case ignored, templates filled in, an ignored sender left unanswered,
// and every message in the match log.
TEST_F(BotEndToEnd, NocaseTemplatesIgnoreListAndMatchLog) {
  // "Hello" -> "hi {uin}, today is {date}"; "ПРИВЕТ" -> "здравствуй"
  std::ofstream(dir_ + "/base.orb", std::ios::binary)
      << "Hello\r\nhi {uin}, today is {date}\r\n\r\n"
         "\xCF\xD0\xC8\xC2\xC5\xD2\r\n\xE7\xE4\xF0\xE0\xE2\xF1\xF2\xE2\xF3\xE9\r\n\r\n";
  std::ofstream(dir_ + "/ignore") << "# not answered\n1003\n";
  const std::string log_path = dir_ + "/match.log";
  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{PARROTINE_EXE, "--headless", "--server", Server(), "--uin", "1001",
                               "--table", dir_ + "/base.orb", "--no-direct", "--match", "nocase",
                               "--templates", "--ignore", dir_ + "/ignore", "--match-log",
                               log_path},
      dir_ + "/bot.out", dir_ + "/bot.log", std::vector<std::string>{"PARROTINE_PASSWORD=pass1"});
  ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK")
      << ReadFile(dir_ + "/bot.log");

  // 1003 is ignored: no reply reaches it within a generous wait.
  ChildProcess ignored(
      {"python3", kSandboxDir + "/visitor.py", "--server", Server(), "--uin", "1003", "--password",
       "third3", "--to", "1001", "--send", "hello", "--expect-replies", "1", "--timeout", "5"},
      dir_ + "/ignored.out", dir_ + "/ignored.err");
  EXPECT_EQ(ignored.Wait(30s), 1) << ReadFile(dir_ + "/ignored.out");
  EXPECT_EQ(ReadFile(dir_ + "/ignored.out"), "");

  const std::string before = Today();
  const std::string hello = Visit("  HELLO ");
  const std::string after = Today();
  EXPECT_TRUE(hello == "1001: hi 1002, today is " + before + "\n" ||
              hello == "1001: hi 1002, today is " + after + "\n")
      << hello;
  EXPECT_EQ(Visit("привет"), "1001: здравствуй\n");
  EXPECT_EQ(Visit("say \"hi\" \\ now"), "1001: \n");

  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
  const std::string date = hello.substr(hello.size() - 11, 10);
  EXPECT_EQ(ParseMatchLog(log_path, dir_),
            "[\"1003\", \"hello\", false, null, \"\", false, true]\n"
            "[\"1002\", \"  HELLO \", true, 0, \"hi 1002, today is " +
                date +
                "\", true, true]\n"
                "[\"1002\", \"привет\", true, 1, \"здравствуй\", true, true]\n"
                "[\"1002\", \"say \\\"hi\\\" \\\\ now\", true, null, \"\", true, true]\n");
  EXPECT_NE(ReadFile(dir_ + "/bot.log").find("not answering 1003 (lists)"), std::string::npos);
}

// Regular expressions over UTF-8: a Cyrillic class, the last matching row,
// and a pattern that does not compile, reported once at start.
TEST_F(BotEndToEnd, RegexAnswers) {
  // "(?i)hel+o.*" -> R1, "[а-я]+" -> R2, "(a" -> bad, "\p{Cyrillic}{3}" -> R3
  std::ofstream(dir_ + "/base.orb", std::ios::binary) << "(?i)hel+o.*\r\nR1\r\n\r\n"
                                                         "[\xE0-\xFF]+\r\nR2\r\n\r\n"
                                                         "(a\r\nbad\r\n\r\n"
                                                         "\\p{Cyrillic}{3}\r\nR3\r\n\r\n";
  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{PARROTINE_EXE, "--headless", "--server", Server(), "--uin", "1001",
                               "--table", dir_ + "/base.orb", "--no-direct", "--match", "regex"},
      dir_ + "/bot.out", dir_ + "/bot.log", std::vector<std::string>{"PARROTINE_PASSWORD=pass1"});
  ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK")
      << ReadFile(dir_ + "/bot.log");

  EXPECT_EQ(Visit("HELLO there"), "1001: R1\n");
  EXPECT_EQ(Visit("привет"), "1001: R2\n");
  EXPECT_EQ(Visit("кот"), "1001: R3\n");
  EXPECT_EQ(Visit("(a"), "1001: \n");
  EXPECT_EQ(Visit("911"), "1001: Help me!\n");

  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
  const std::string log = ReadFile(dir_ + "/bot.log");
  const std::string bad = "pattern in row 2: missing ): (a; the row never matches";
  const auto first = log.find(bad);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(bad, first + 1), std::string::npos) << log;
}

// The bot behind a real proxy: the visitor's "911" still gets its answer,
// the proxy saw the connection to the login port, and no password is logged.
struct ProxyCase {
  const char* name;
  Proxy (*start)();
  const char* scheme;
  const char* user;  // empty: no authentication
  const char* pass;
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class BotThroughProxy : public BotEndToEnd, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(BotThroughProxy, AnswersVisitor) {
  const ProxyCase& c = GetParam();
  Proxy proxy = c.start();
  if (!proxy.ready()) GTEST_SKIP() << proxy.why_not;
  const std::string user = *c.user ? std::string(c.user) + "@" : "";
  std::vector<std::string> env = {"PARROTINE_PASSWORD=pass1"};
  if (*c.pass) env.push_back(std::string("PARROTINE_PROXY_PASSWORD=") + c.pass);
  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{
          PARROTINE_EXE, "--headless", "--server", Server(), "--uin", "1001", "--table",
          dir_ + "/base.orb", "--no-direct", "--proxy",
          std::string(c.scheme) + "://" + user + "127.0.0.1:" + std::to_string(proxy.port)},
      dir_ + "/bot.out", dir_ + "/bot.log", env);
  ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK")
      << ReadFile(dir_ + "/bot.log");

  EXPECT_EQ(Visit("911"), "1001: Help me!\n");

  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
  const std::string proxy_log = ReadFile(proxy.log_path);
  EXPECT_NE(proxy_log.find(Server()), std::string::npos)
      << "the proxy did not carry the login: " << proxy_log;
  const std::string log = ReadFile(dir_ + "/bot.log") + ReadFile(dir_ + "/bot.out");
  EXPECT_NE(log.find("signed on as 1001"), std::string::npos) << log;
  EXPECT_NE(log.find("answered 1002: Help me!"), std::string::npos) << log;
  EXPECT_EQ(log.find("pass1"), std::string::npos) << "the account password was logged";
  if (*c.pass) {
    EXPECT_EQ(log.find(c.pass), std::string::npos) << "the proxy password was logged";
  }
}

const ProxyCase kProxyCases[] = {
    {"Socks5WithPassword", [] { return Proxy::Socks5("botproxy", "sockspw77"); }, "socks5",
     "botproxy", "sockspw77"},
    {"HttpsConnect", [] { return Proxy::Https(); }, "https", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Proxies, BotThroughProxy, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --proxy http://... : the sandbox's HTTP gateway behind tinyproxy with
// Basic authentication, the gateway named with --gateway-host.
TEST_F(BotEndToEnd, AnswersThroughTheHttpGateway) {
  sandbox_ = std::make_unique<Sandbox>(
      std::vector<std::string>{"1001:pass1", "1002:secret2", "1003:third3"}, true);
  ASSERT_TRUE(sandbox_->ready()) << "the sandbox did not start: " << sandbox_->Log();
  login_port_ = sandbox_->login_port;
  Proxy proxy = Proxy::Https("botproxy", "gatewaypw5");
  if (!proxy.ready()) GTEST_SKIP() << proxy.why_not;
  const std::string gateway = "127.0.0.1:" + std::to_string(sandbox_->gateway_port);
  bot_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{PARROTINE_EXE, "--headless", "--server", Server(), "--uin", "1001",
                               "--table", dir_ + "/base.orb", "--no-direct", "--proxy",
                               "http://botproxy@127.0.0.1:" + std::to_string(proxy.port),
                               "--gateway-host", gateway},
      dir_ + "/bot.out", dir_ + "/bot.log",
      std::vector<std::string>{"PARROTINE_PASSWORD=pass1", "PARROTINE_PROXY_PASSWORD=gatewaypw5"});
  ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK")
      << ReadFile(dir_ + "/bot.log") << proxy.Log();

  EXPECT_EQ(Visit("911"), "1001: Help me!\n");

  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
  // Every request went through the proxy to the gateway.
  const std::string proxy_log = ReadFile(proxy.log_path);
  EXPECT_NE(proxy_log.find(gateway + "/hello"), std::string::npos) << proxy_log;
  EXPECT_NE(proxy_log.find(gateway + "/data?sid="), std::string::npos) << proxy_log;
  const std::string log = ReadFile(dir_ + "/bot.log") + ReadFile(dir_ + "/bot.out");
  EXPECT_NE(log.find("answered 1002: Help me!"), std::string::npos) << log;
  EXPECT_EQ(log.find("gatewaypw5"), std::string::npos) << "the proxy password was logged";
  EXPECT_EQ(sandbox_->Control("anomalies"), "OK 0 []");
}

}  // namespace

// The bot's executable as a long-running service against the sandbox
// server: a flood under tight rate classes, the per-sender reply limit,
// reloading the table and the statistics line on signals.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::Sandbox;

class BotService : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTable("hi\r\nhello there\r\n\r\n");
    sandbox_ = std::make_unique<Sandbox>(std::vector<std::string>{"1001:pass1", "1002:secret2"});
    ASSERT_TRUE(sandbox_->ready()) << "the sandbox did not start: " << sandbox_->Log();
  }
  void TearDown() override {
    bot_.reset();
    sandbox_.reset();
  }

  void WriteTable(const std::string& bytes) {
    std::ofstream(dir_ + "/base.orb", std::ios::binary | std::ios::trunc) << bytes;
  }

  void StartBot(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {
        PARROTINE_EXE, "--headless",
        "--server",    "127.0.0.1:" + std::to_string(sandbox_->login_port),
        "--uin",       "1001",
        "--alarm",     "1003",
        "--table",     dir_ + "/base.orb",
        "--no-direct"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    bot_ = std::make_unique<ChildProcess>(argv, dir_ + "/bot.out", dir_ + "/bot.log",
                                          std::vector<std::string>{"PARROTINE_PASSWORD=pass1"});
    ASSERT_EQ(sandbox_->Control("wait_online 1001 timeout=20").substr(0, 2), "OK") << Log();
  }

  std::string Log() const { return ReadFile(dir_ + "/bot.log"); }

  // Messages the bot sent (4/6) since the sandbox started.
  int SentMessages() {
    std::istringstream reply(sandbox_->Control("frames 1001 conn=session family=4 subtype=6"));
    std::string ok;
    int n = -1;
    reply >> ok >> n;
    return n;
  }

  // Polls `done` until it holds or `limit` passes.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // How often `needle` occurs in the log.
  int LogCount(const std::string& needle) const {
    const std::string log = Log();
    int n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }

  testsupport::TempDir temp_;
  std::string dir_ = temp_.path();
  std::unique_ptr<Sandbox> sandbox_;
  std::unique_ptr<ChildProcess> bot_;
};

// Classes where the level starts at 100 and drops by 1/50 per SNAC sent at
// once: a bot that did not pace itself would be thrown out after about 230
// SNACs; paced, it sends one per 5 ms once the start level is used up.
TEST_F(BotService, FloodUnderTightRatesIsAnsweredWithoutDisconnect) {
  ASSERT_EQ(sandbox_->Control("rates window=50 clear=20 alert=5 limit=3 disconnect=1 current=100 "
                              "max=200"),
            "OK");
  StartBot({});
  const int before = SentMessages();
  constexpr int kFlood = 1000;
  for (int i = 0; i < kFlood; ++i)
    ASSERT_EQ(sandbox_->Control("msg 1001 from=1002 text=hi"), "OK") << i;
  // An alarm and an answer for each.
  EXPECT_TRUE(WaitFor([&] { return SentMessages() - before >= 2 * kFlood; }, 120s))
      << SentMessages() - before << " sent\n"
      << sandbox_->Control("rates");
  const std::string rates = sandbox_->Control("rates");
  EXPECT_NE(rates.find(" kicks=0"), std::string::npos) << rates;
  EXPECT_EQ(sandbox_->Control("list"), "OK 1001");
  EXPECT_EQ(LogCount("answered 1002: hello there"), kFlood);
  EXPECT_EQ(LogCount("connection failed"), 0) << Log();
  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
}

TEST_F(BotService, LoopGuardHoldsBackAFloodingSenderButNot911) {
  StartBot({"--max-replies", "3/60"});
  const int before = SentMessages();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(sandbox_->Control("msg 1001 from=1002 text=hi"), "OK");
  ASSERT_EQ(sandbox_->Control("msg 1001 from=1002 text=911"), "OK");
  // The "911" is the 48th held back; its alarm is logged before that line.
  ASSERT_TRUE(WaitFor(
      [&] { return LogCount("message from 1002 not answered: more than 3 in 60 min") == 48; }, 30s))
      << Log();
  EXPECT_EQ(LogCount("alarm to 1003: Help me!"), 1);
  EXPECT_EQ(LogCount("answered 1002: hello there"), 3);
  // Three alarms and three answers, then the "911" alarm alone. The log
  // line comes before the server has read the last send, so wait for it,
  // then give a stray eighth time to arrive.
  EXPECT_TRUE(WaitFor([&] { return SentMessages() - before >= 7; }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(SentMessages() - before, 7);
  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
}

TEST_F(BotService, SighupReloadsTheTableAndSigusr1LogsStatistics) {
  StartBot({});
  ASSERT_EQ(sandbox_->Control("msg 1001 from=1002 text=hi"), "OK");
  ASSERT_TRUE(WaitFor([&] { return LogCount("answered 1002: hello there") == 1; }, 20s)) << Log();

  WriteTable("hi\r\nreloaded\r\n\r\n");
  bot_->Signal(SIGHUP);
  ASSERT_TRUE(
      WaitFor([&] { return LogCount("reload: table " + dir_ + "/base.orb: 1 rows") == 1; }, 20s))
      << Log();
  ASSERT_EQ(sandbox_->Control("msg 1001 from=1002 text=hi"), "OK");
  ASSERT_TRUE(WaitFor([&] { return LogCount("answered 1002: reloaded") == 1; }, 20s)) << Log();

  // A table that cannot be read: the one in use stays.
  std::filesystem::rename(dir_ + "/base.orb", dir_ + "/moved.orb");
  bot_->Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return LogCount("keeping the table in use") == 1; }, 20s)) << Log();
  ASSERT_EQ(sandbox_->Control("msg 1001 from=1002 text=hi"), "OK");
  ASSERT_TRUE(WaitFor([&] { return LogCount("answered 1002: reloaded") == 2; }, 20s)) << Log();

  bot_->Signal(SIGUSR1);
  ASSERT_TRUE(WaitFor([&] { return LogCount("stats: up ") == 1; }, 20s)) << Log();
  EXPECT_EQ(LogCount("received 3, answered 3, alarms 3, reconnects 0, waiting for the rate "
                     "limit 0"),
            1)
      << Log();
  // Still the first session: no sign-off, no second login.
  EXPECT_EQ(LogCount("signed on as 1001"), 1);
  EXPECT_EQ(LogCount("signed off"), 0);
  EXPECT_EQ(sandbox_->Control("list"), "OK 1001");
  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
}

TEST_F(BotService, StatsOptionLogsPeriodically) {
  StartBot({"--stats", "1"});
  EXPECT_TRUE(WaitFor([&] { return LogCount("stats: up ") >= 2; }, 20s)) << Log();
  bot_->Signal(SIGTERM);
  EXPECT_EQ(bot_->Wait(10s), 0);
}

}  // namespace

/*
 * Drives app::HeadlessBot against a recording messenger, which keeps each component call as a
 * string and lets the test fire login, message, error and connection-failure events by hand. Make
 * builds the bot with two hooks: a log sink that collects lines into log_, and a scheduler that
 * only records the delay and queues the callback. Because of that scheduler, retries run only when
 * RunPending is called. Most tests fill settings_ and table_ before Make and call Start before
 * firing events. The checks then read the recorded calls, the log lines, delays_ and finished_.
 */
#include "app/headless_bot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/recording_messenger.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

class Headless : public ::testing::Test {
 protected:
  // Row 4 maps "hi" to "there". Calling Make again replaces bot_, but the hooks still write to the
  // same log_, delays_ and pending_, so calls queued by the earlier bot stay in the queue.
  void Make(bool reconnect) {
    settings_.uin = "1001";
    settings_.alarm = "1003";
    settings_.password = "s3cr\xD0\xB5t";  // UTF-8, with a Cyrillic letter
    settings_.reconnect = reconnect;
    settings_.headless = true;
    table_.SetCell(0, 4, "hi");
    table_.SetCell(1, 4, "there");
    bot_ = std::make_unique<app::HeadlessBot>(
        messenger_, table_, settings_, [this](const std::string& line) { log_.push_back(line); },
        [this](std::chrono::seconds delay, std::function<void()> call) {
          delays_.push_back(delay);
          pending_.push_back(std::move(call));
        });
    bot_->OnFinished = [this] { ++finished_; };
  }
  void RunPending() {
    // The queue is moved out before running so that a callback which schedules again appends to a
    // fresh pending_ and waits for the next RunPending. The clear makes the moved-from vector
    // certainly empty.
    auto calls = std::move(pending_);
    pending_.clear();
    for (auto& call : calls) call();
  }
  bool Logged(const std::string& line) {
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }

  app::Settings settings_;
  app::ReplyTable table_;
  testsupport::RecordingMessenger messenger_{true};
  std::vector<std::string> log_;
  std::vector<std::chrono::seconds> delays_;
  std::vector<std::function<void()>> pending_;
  int finished_ = 0;
  std::unique_ptr<app::HeadlessBot> bot_;
};

TEST_F(Headless, SignsOnAndAnswersWithTheRules) {
  Make(false);
  bot_->Start();
  // The password reaches the component in the ANSI code page (Windows-1251).
  EXPECT_EQ(messenger_.calls,
            (std::vector<std::string>{"password s3cr\xE5t", "uin 1001", "login"}));
  messenger_.OnLogin();
  messenger_.calls.clear();
  messenger_.OnMessageRecv("911", "1002");
  messenger_.OnMessageRecv("hi", "1002");
  messenger_.OnMessageRecv("line\r\nforged", "1002");
  // For each message the send to the alarm number 1003 comes before the send to the sender. Only
  // "911" fills the alarm text, and the unmatched line gets an empty reply.
  EXPECT_EQ(messenger_.calls,
            (std::vector<std::string>{"send 1003 Help me!", "send 1002 Help me!", "send 1003 ",
                                      "send 1002 there", "send 1003 ", "send 1002 "}));
  EXPECT_TRUE(Logged("signed on as 1001"));
  EXPECT_TRUE(Logged("message from 1002: 911"));
  EXPECT_TRUE(Logged("alarm to 1003: Help me!"));
  EXPECT_TRUE(Logged("answered 1002: Help me!"));
  EXPECT_TRUE(Logged("answered 1002: there"));
  // CR and LF are escaped as \r\n, so a message cannot split or forge a log line; the loop below
  // checks every line for this.
  EXPECT_TRUE(Logged("message from 1002: line\\r\\nforged"));
  // Messages arrive in Windows-1251 and are logged in UTF-8.
  messenger_.OnMessageRecv("\xEF\xF0\xE8\xE2\xE5\xF2", "1002");
  EXPECT_TRUE(Logged("message from 1002: привет"));
  for (const std::string& line : log_) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find("s3cr"), std::string::npos) << "the password was logged: " << line;
  }
}

TEST_F(Headless, ErrorTextsAreLoggedInUtf8) {
  Make(false);
  settings_.language = icq::LANG_RU;
  bot_->Start();
  // The error text arrives in the Russian ANSI form and must be converted before it is logged.
  messenger_.OnError(icq::ERR_LOGIN, icq::ICQLanguageText(icq::LANG_RU, icq::EM_BAD_PASSWORD));
  ASSERT_FALSE(log_.empty());
  const std::string expected =
      "error: " +
      icq::ErrorTextToUtf8(icq::LANG_RU, icq::ICQLanguageText(icq::LANG_RU, icq::EM_BAD_PASSWORD));
  EXPECT_EQ(log_.back(), expected);
  EXPECT_NE(expected.find("\xD0"), std::string::npos);  // Cyrillic in UTF-8
}

TEST_F(Headless, BadSenderNumberEndsOnlyThatMessage) {
  Make(false);
  bot_->Start();
  messenger_.calls.clear();
  // A sender that does not parse as an integer ends only that message; the next one is still
  // answered and OnFinished is not called.
  messenger_.OnMessageRecv("hi", "not a number");
  EXPECT_TRUE(
      Logged("message from not a number not answered: 'not a number' is not a valid "
             "integer value"));
  messenger_.OnMessageRecv("hi", "1002");
  EXPECT_EQ(messenger_.calls.back(), "send 1002 there");
  EXPECT_EQ(finished_, 0);
}

TEST_F(Headless, WithoutReconnectAFailureEndsTheRun) {
  Make(false);
  bot_->Start();
  // Without reconnect, one failure ends the run with exit code 1 and schedules nothing.
  messenger_.OnConnectionFailed();
  EXPECT_EQ(finished_, 1);
  EXPECT_EQ(bot_->exit_code(), 1);
  EXPECT_TRUE(delays_.empty());
}

TEST_F(Headless, ReconnectBacksOffFromOneSecondToFiveMinutes) {
  Make(true);
  bot_->Start();
  // Each failure is reported twice, yet delays_ grows by one per round. The pause doubles from 1 s
  // up to 256 s, and the next step, 512 s, is capped at 300 s. That gives 1 login from Start plus
  // 11 retries, 12 in all.
  for (int i = 0; i < 11; ++i) {
    messenger_.OnConnectionFailed();
    messenger_.OnConnectionFailed();  // a second report of the same failure
    RunPending();
  }
  EXPECT_EQ(delays_, (std::vector<std::chrono::seconds>{1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s,
                                                        300s, 300s}));
  EXPECT_EQ(std::count(messenger_.calls.begin(), messenger_.calls.end(), "login"), 12);
  // A successful login starts the pauses afresh.
  messenger_.OnLogin();
  messenger_.OnConnectionFailed();
  EXPECT_EQ(delays_.back(), 1s);
  EXPECT_EQ(finished_, 0);
}

TEST_F(Headless, StopSignsOffCleanlyAndDoesNotReconnect) {
  Make(true);
  bot_->Start();
  messenger_.OnLogin();
  bot_->Stop("SIGTERM");
  EXPECT_EQ(messenger_.calls.back(), "logoff");
  EXPECT_TRUE(delays_.empty());
  EXPECT_EQ(finished_, 1);
  EXPECT_EQ(bot_->exit_code(), 0);
  EXPECT_TRUE(Logged("signing off (SIGTERM)"));
  EXPECT_TRUE(Logged("signed off"));
  // A retry that was already scheduled does not log in after the stop.
  Make(true);
  bot_->Start();
  messenger_.OnConnectionFailed();
  bot_->Stop("SIGINT");
  messenger_.calls.clear();
  RunPending();
  EXPECT_TRUE(messenger_.calls.empty());
}

TEST_F(Headless, AlarmIntervalHoldsBackAFloodFromOneSender) {
  const struct {
    std::uint32_t interval;
    int alarms_at_first;   // of 300 "911" at one moment
    int alarms_after_60s;  // of 300 more a minute later
  } cases[] = {{0, 300, 300}, {60, 1, 1}, {61, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("interval " + std::to_string(c.interval));
    log_.clear();
    settings_.alarm_interval = c.interval;
    Make(false);
    // The clock is fixed at 1 h and moved only by hand, so the gap between floods is exactly 60 s.
    auto now = app::AlarmLimiter::Clock::time_point(std::chrono::hours(1));
    bot_->Now = [&now] { return now; };
    bot_->Start();
    messenger_.OnLogin();
    const auto flood = [&] {
      messenger_.calls.clear();
      for (int i = 0; i < 300; ++i) messenger_.OnMessageRecv("911", "1002");
      // Every message is still answered.
      EXPECT_EQ(std::count(messenger_.calls.begin(), messenger_.calls.end(), "send 1002 Help me!"),
                300);
      return std::count(messenger_.calls.begin(), messenger_.calls.end(), "send 1003 Help me!");
    };
    EXPECT_EQ(flood(), c.alarms_at_first);
    now += std::chrono::seconds(60);
    EXPECT_EQ(flood(), c.alarms_after_60s);
    const auto held =
        std::count(log_.begin(), log_.end(),
                   "alarm for 1002 held back (one per " + std::to_string(c.interval) + " s)");
    // Each alarm that is not sent is logged once as held back: for interval 60 that is 600 - 1 - 1
    // = 598.
    EXPECT_EQ(held, 600 - c.alarms_at_first - c.alarms_after_60s);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "answered 1002: Help me!"), 600);
    // Another sender still raises its alarm.
    messenger_.OnMessageRecv("911", "1004");
    // The last call is the reply to 1004, so its alarm is the call before it.
    EXPECT_EQ(messenger_.calls[messenger_.calls.size() - 2], "send 1003 Help me!");
  }
}

TEST_F(Headless, PasswordIsHandedOverOnceForEveryReconnect) {
  Make(true);
  bot_->Start();
  for (int i = 0; i < 3; ++i) {
    messenger_.OnConnectionFailed();
    RunPending();
  }
  EXPECT_EQ(std::count(messenger_.calls.begin(), messenger_.calls.end(), "login"), 4);
  // Four logins (Start plus three retries), but the password is handed to the component only once,
  // at Start.
  EXPECT_EQ(std::count_if(messenger_.calls.begin(), messenger_.calls.end(),
                          [](const std::string& call) { return call.rfind("password ", 0) == 0; }),
            1);
}

TEST_F(Headless, ServerIsLoggedEscaped) {
  // CR, LF and U+202E are escaped in the log, and the default port 5190 is added to the server.
  settings_.server = "host\r\n2026-12-15 forged\xE2\x80\xAE";
  Make(false);
  bot_->Start();
  EXPECT_TRUE(Logged("logging in to host\\r\\n2026-12-15 forged\\u202E:5190 as 1001"));
}

// The reply-rule options reach the headless face: mode, lists, templates,
// the match log; ReloadLists reads the lists again and follows the table.
TEST_F(Headless, ReplyRuleOptionsAndReload) {
  testsupport::TempDir dir;
  // In nocase mode " hello " still matches "HELLO" in row 9, and the {uin} template expands to the
  // sender. Row 7 is not a pattern here, so it is not reported.
  settings_.match_mode = app::MatchMode::kNoCase;
  settings_.templates = true;
  settings_.only_file = dir.Write("only", "1002\n");
  settings_.match_log = dir.path() + "/match.log";
  table_.SetCell(0, 7, "(bad");
  table_.SetCell(0, 9, "HELLO");
  table_.SetCell(1, 9, "hi {uin}");
  Make(false);
  // Time is fixed at 0 so every match.log timestamp is the epoch.
  bot_->features().Now = [] { return std::time_t{0}; };
  bot_->Start();
  messenger_.OnLogin();
  messenger_.calls.clear();
  messenger_.OnMessageRecv(" hello ", "1002");
  messenger_.OnMessageRecv("hello", "1004");  // not on the list
  EXPECT_EQ(messenger_.calls, (std::vector<std::string>{"send 1003 ", "send 1002 hi 1002"}));
  EXPECT_TRUE(Logged("--only " + settings_.only_file + ": 1 UINs"));
  EXPECT_TRUE(Logged("not answering 1004 (lists)"));

  // The list and the table change; the bot follows once told to reload.
  dir.Write("only", "1004\n");
  table_.SetCell(0, 12, "Hello");
  table_.SetCell(1, 12, "newer");
  // After the reload only 1004 is on the list, and row 12 now outranks row 9 as the highest
  // matching row.
  bot_->ReloadLists();
  messenger_.calls.clear();
  messenger_.OnMessageRecv("hello", "1002");
  messenger_.OnMessageRecv("hello", "1004");
  EXPECT_EQ(messenger_.calls, (std::vector<std::string>{"send 1003 ", "send 1004 newer"}));

  // No patterns in nocase mode, so nothing to report.
  EXPECT_FALSE(Logged("pattern in row 7: missing ): (bad; the row never matches"));
  // match.log gets one JSON line per message, unanswered ones included, with row null when no row
  // answered.
  EXPECT_EQ(dir.Read("match.log"),
            R"({"time":"1970-01-01T00:00:00Z","uin":"1002","message":" hello ","answered":true,)"
            R"("row":9,"reply":"hi 1002","alarm":true})"
            "\n"
            R"({"time":"1970-01-01T00:00:00Z","uin":"1004","message":"hello","answered":false,)"
            R"("row":null,"reply":"","alarm":false})"
            "\n"
            R"({"time":"1970-01-01T00:00:00Z","uin":"1002","message":"hello","answered":false,)"
            R"("row":null,"reply":"","alarm":false})"
            "\n"
            R"({"time":"1970-01-01T00:00:00Z","uin":"1004","message":"hello","answered":true,)"
            R"("row":12,"reply":"newer","alarm":true})"
            "\n");
}

TEST_F(Headless, BadPatternsAreLoggedOncePerLoad) {
  settings_.match_mode = app::MatchMode::kRegex;
  table_.SetCell(0, 7, "(bad");
  Make(false);
  const std::string line = "pattern in row 7: missing ): (bad; the row never matches";
  // In regex mode the bad pattern is reported when the bot is built, before Start. A message that
  // reaches it does not log it again, while each ReloadLists reports it once more.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), line), 1);
  bot_->Start();
  messenger_.OnMessageRecv("(bad", "1002");
  EXPECT_EQ(std::count(log_.begin(), log_.end(), line), 1);
  bot_->ReloadLists();
  EXPECT_EQ(std::count(log_.begin(), log_.end(), line), 2);
}

}  // namespace

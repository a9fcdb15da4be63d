#pragma once
// The headless face's logic: signs on, answers every message with the
// reply rules, logs one line per event, and on a failed connection either
// gives up or, with reconnect, logs in again after a growing pause.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/alarm_limiter.h"
#include "app/messenger.h"
#include "app/options.h"
#include "app/reply_features.h"
#include "app/reply_limiter.h"
#include "app/reply_table.h"

namespace app {

class HeadlessBot {
 public:
  using LogSink = std::function<void(const std::string& utf8_line)>;
  // Runs `call` once after `delay` on the main thread.
  using Scheduler = std::function<void(std::chrono::seconds delay, std::function<void()> call)>;

  static constexpr std::chrono::seconds kFirstRetry{1};
  static constexpr std::chrono::seconds kLongestRetry{300};

  // Reload() replaces `table` with the file's contents.
  HeadlessBot(Messenger& messenger, ReplyTable& table, const Settings& settings, LogSink log,
              Scheduler schedule);

  // Hands the password to the messenger once (it keeps it for every
  // reconnect) and wipes this object's copy, then logs in.
  void Start();
  // Clean sign-off (signal). `why` names the reason in the log.
  void Stop(const std::string& why);
  // Reads the table file again without signing off. A file that cannot be
  // read leaves the table as it was; either way one log line says so.
  // Returns whether the table was replaced.
  bool Reload();
  // Logs one statistics line (StatsLine()).
  void LogStats();
  // Uptime, time online, messages received, answered, alarms sent,
  // reconnects and the replies waiting for the rate limit.
  std::string StatsLine() const;

  // Fired when the process should end: after Stop, or after a failure
  // without reconnect. exit_code() then says how.
  std::function<void()> OnFinished;
  int exit_code() const { return exit_code_; }
  // The clock of the alarm interval; tests set a fake one.
  std::function<AlarmLimiter::Clock::time_point()> Now = AlarmLimiter::Clock::now;
  std::chrono::seconds next_retry() const { return retry_; }
  // The match mode, lists, templates and match log; tests set its clock.
  ReplyFeatures& features() { return *features_; }

  // Reads the --only and --ignore lists again, reopens the match log and
  // rebuilds the matcher from the table: call it after (re)loading the table.
  void ReloadLists();

 private:
  void Login();
  void MessageRecv(const std::string& msg, const std::string& uin);
  void ConnectionFailed();
  void WentOffline();

  Messenger& messenger_;
  ReplyTable& table_;
  Settings settings_;
  LogSink log_;
  Scheduler schedule_;
  AlarmLimiter alarms_;
  ReplyLimiter replies_;
  // Statistics.
  AlarmLimiter::Clock::time_point started_{};
  std::optional<AlarmLimiter::Clock::time_point> online_since_;
  AlarmLimiter::Clock::duration online_{};
  std::uint64_t received_ = 0;
  std::uint64_t answered_ = 0;
  std::uint64_t alarms_sent_ = 0;
  std::uint64_t reconnects_ = 0;
  std::unique_ptr<ReplyFeatures> features_;
  // Scratch reused from one message to the next: a log line, the sends.
  std::string line_pool_;
  std::vector<std::pair<std::uint32_t, std::string>> sent_pool_;
  std::chrono::seconds retry_ = kFirstRetry;
  bool retry_pending_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  int exit_code_ = 0;
};

}  // namespace app

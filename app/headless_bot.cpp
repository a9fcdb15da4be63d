/*
 * Connects a Messenger's events to the reply rules, the two limiters and the statistics, and
 * writes one log line per event. The constructor wires the hooks. Start hands the password to the
 * messenger, wipes it and logs in. Each received message goes through AnswerMessage with an alarm
 * gate and a reply gate, and what those gates report decides the log lines. A failed connection
 * either ends the run with exit code 1 or schedules another Login after a pause that doubles each
 * time. The stopping_ and finished_ flags stop a late retry or failure from logging in again.
 */
#include "app/headless_bot.h"

#include <algorithm>
#include <vector>

#include "app/log_text.h"
#include "app/number_text.h"
#include "app/reply_table_file.h"
#include "icq/lang/icq_lang.h"
#include "platform/codepage.h"
#include "platform/secure_wipe.h"

namespace app {

namespace {

// Passes sends on and keeps them for the log, in entries reused from one
// message to the next.
class LoggingSender : public ReplySender {
 public:
  using Sent = std::pair<std::uint32_t, std::string>;  // number, text
  // Entries past count_ may still hold sends from an earlier message. For example, a vector of
  // three entries left over, followed by a message that sends one, gives size() 1.
  LoggingSender(ReplySender& next, std::vector<Sent>& sent) : next_(next), sent_(sent) {}
  void SendMsg(std::uint32_t uin, const std::string& text) override {
    next_.SendMsg(uin, text);
    // The shared vector grows only when every reused entry is taken, and assign reuses each
    // entry's string buffer.
    if (count_ == sent_.size()) sent_.emplace_back();
    sent_[count_].first = uin;
    sent_[count_].second.assign(text);
    ++count_;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Sent& operator[](std::size_t i) const { return sent_[i]; }

 private:
  ReplySender& next_;
  std::vector<Sent>& sent_;
  std::size_t count_ = 0;
};

// Scratch kept between messages; a nested use finds it empty and makes its own.
template <class T>
class Borrowed {
 public:
  // The pool's contents are moved out here, so a nested Borrowed on the same pool starts from the
  // moved-from value. The destructor hands the buffers back for the next message.
  explicit Borrowed(T& pool) : pool_(pool), value_(std::move(pool)) {}
  ~Borrowed() { pool_ = std::move(value_); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  T& get() { return value_; }

 private:
  T& pool_;
  T value_;
};

}  // namespace

HeadlessBot::HeadlessBot(Messenger& messenger, ReplyTable& table, const Settings& settings,
                         LogSink log, Scheduler schedule)
    : messenger_(messenger),
      table_(table),
      settings_(settings),
      log_(std::move(log)),
      schedule_(std::move(schedule)),
      alarms_(std::chrono::seconds(settings.alarm_interval)),
      replies_(settings.max_replies, std::chrono::minutes(settings.max_replies_minutes)),
      features_(std::make_unique<ReplyFeatures>(settings_, log_)) {
  // The matcher is built from the table before the message hook below is installed.
  features_->TableChanged(table_, true);
  messenger_.OnMessageRecv = [this](const std::string& msg, const std::string& uin) {
    MessageRecv(msg, uin);
  };
  messenger_.OnLogin = [this] {
    // A successful login restarts the backoff at one second and starts timing the online session.
    retry_ = kFirstRetry;
    online_since_ = Now();
    log_("signed on as " + settings_.uin);
  };
  messenger_.OnConnectionFailed = [this] {
    // Online time is recorded before deciding whether to retry, so time spent waiting for a retry
    // never counts as online.
    WentOffline();
    ConnectionFailed();
  };
  messenger_.OnLogOff = [this] {
    WentOffline();
    log_("signed off");
  };
  messenger_.OnRateNote = [this](const std::string& text) { log_("rate limits: " + text); };
  messenger_.OnError = [this](icq::TErrorType, const std::string& text) {
    log_("error: " + LogSafeUtf8(icq::ErrorTextToUtf8(settings_.language, text)));
  };
}

void HeadlessBot::Start() {
  started_ = Now();
  // A view, not value_or: that would leave one more copy behind.
  std::string password = platform::Utf8ToAnsiCp(
      settings_.password ? std::string_view(*settings_.password) : std::string_view());
  // The password is converted to the code page first. The converted copy and the settings' copy
  // are both wiped once the messenger has been given it.
  messenger_.SetPassword(password);
  platform::SecureWipe(password);
  if (settings_.password) platform::SecureWipe(*settings_.password);
  platform::SecureWipe(settings_.proxy_pass);  // the messenger has its own
  Login();
}

void HeadlessBot::Login() {
  // A retry that was still scheduled when Stop ran ends here.
  if (stopping_) return;
  const auto uin = StrToUin(settings_.uin);
  if (!uin) {  // options only let digits through; kept for safety
    log_("cannot log in: " + ConvertErrorText(settings_.uin));
    // Exit code 2 marks an unusable number, and 1 marks a failed connection without reconnect.
    exit_code_ = 2;
    finished_ = true;
    if (OnFinished) OnFinished();
    return;
  }
  messenger_.SetUIN(*uin);
  log_("logging in to " + LogSafeUtf8(settings_.server) + ":" + std::to_string(settings_.port) +
       " as " + settings_.uin);
  messenger_.Login();
}

void HeadlessBot::Stop(const std::string& why) {
  if (stopping_) return;
  // This is set before LogOff, so any connection failure reported during sign-off schedules no
  // retry.
  stopping_ = true;
  log_("signing off (" + why + ")");
  messenger_.LogOff();
  finished_ = true;
  if (OnFinished) OnFinished();
}

void HeadlessBot::ReloadLists() {
  features_->ReloadLists();
  features_->TableChanged(table_, true);
}

void HeadlessBot::MessageRecv(const std::string& msg, const std::string& uin) {
  ++received_;
  // Both buffers are borrowed from the pools, so once earlier messages have grown them, a message
  // needs no new allocation for its log text or its list of sends.
  Borrowed line(line_pool_);
  std::string& text = line.get();
  text.assign("message from ");
  AppendLogSafeAnsi(text, uin);
  text.append(": ");
  AppendLogSafeAnsi(text, msg);
  log_(text);
  Borrowed sent(sent_pool_);
  // This is declared after sent so it is destroyed first, because it holds a reference into the
  // borrowed vector.
  LoggingSender sender(messenger_, sent.get());
  // What the gates saw; the lambdas hold one pointer, so keeping them costs
  // no allocation.
  struct {
    HeadlessBot* bot;
    bool alarm_held = false;
    bool alarm_sent = false;
    bool asked = false;  // the lists let the sender through to the loop guard
    bool guarded = false;
  } seen{this};
  RuleExtras extras = features_->Extras(table_);
  // The gate records that it was asked. With max_replies at 0 it short-circuits and lets every
  // reply through.
  extras.reply_gate = [s = &seen](const std::string& from) {
    s->asked = true;
    // No clock read when there is no limit.
    s->guarded = s->bot->settings_.max_replies != 0 && !s->bot->replies_.Allow(from, s->bot->Now());
    return !s->guarded;
  };
  extras.no_empty = settings_.no_empty;
  AnswerOutcome outcome;
  auto failure = AnswerMessage(
      table_, settings_.alarm, msg, uin, sender,
      [s = &seen](const std::string& from, const std::string& alarm) {
        // The alarm gate returns false when the limiter has already seen this sender and alarm
        // text within the interval. The outcome is kept for the log lines below.
        s->alarm_held = !s->bot->alarms_.Allow(from, alarm, s->bot->Now());
        s->alarm_sent = !s->alarm_held;
        return s->alarm_sent;
      },
      extras, &outcome);
  // The outcome is recorded whether or not AnswerMessage reported a failure.
  features_->Record(uin, msg, outcome);
  // A message handled without failure whose reply gate was never asked is logged as turned away by
  // the lists.
  if (!failure && !seen.asked) log_("not answering " + LogSafeAnsi(uin) + " (lists)");
  // This is the index of the first send that counts as a reply. It is 0, or 1 when the alarm was
  // sent first. For example, an alarm plus an answer gives two sends: the alarm at 0 and the
  // answer at 1.
  std::size_t reply = 0;
  if (seen.alarm_held) {
    log_("alarm for " + LogSafeAnsi(uin) + " held back (one per " +
         std::to_string(settings_.alarm_interval) + " s)");
  } else if (seen.alarm_sent && !sender.empty()) {
    ++alarms_sent_;
    text.assign("alarm to ").append(std::to_string(sender[reply++].first)).append(": ");
    AppendLogSafeAnsi(text, sender[0].second);
    log_(text);
  }
  // A refusal by the reply gate takes precedence over any sends counted.
  if (seen.guarded) {
    log_("message from " + LogSafeAnsi(uin) + " not answered: more than " +
         std::to_string(settings_.max_replies) + " in " +
         std::to_string(settings_.max_replies_minutes) + " min");
  } else if (sender.size() > reply) {
    ++answered_;
    text.assign("answered ").append(std::to_string(sender[reply].first)).append(": ");
    AppendLogSafeAnsi(text, sender[reply].second);
    log_(text);
  } else if (!failure && settings_.no_empty) {
    log_("empty reply to " + LogSafeAnsi(uin) + " not sent");
  }
  if (failure) log_("message from " + LogSafeAnsi(uin) + " not answered: " + LogSafeAnsi(*failure));
}

bool HeadlessBot::Reload() {
  const std::string shown = "table " + LogSafeUtf8(settings_.table) + ": ";
  ReplyTable fresh;
  // The file is loaded into a fresh table, so a failed load leaves table_ and the matcher
  // untouched.
  if (auto error = LoadReplyTable(fresh, settings_.table)) {
    log_("reload: " + shown + error->message + "; keeping the table in use");
    return false;
  }
  // This replaces the caller's table, since table_ is a reference to it.
  table_ = std::move(fresh);
  log_("reload: " + shown + std::to_string(table_.RowCount()) + " rows");
  ReloadLists();
  return true;
}

void HeadlessBot::WentOffline() {
  // With no open session, such as a failure before login or a second offline event, nothing is
  // added.
  if (!online_since_) return;
  online_ += Now() - *online_since_;
  online_since_.reset();
}

std::string HeadlessBot::StatsLine() const {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const auto now = Now();
  // The open session is added to a copy, so reading the stats never changes online_.
  auto online = online_;
  if (online_since_) online += now - *online_since_;
  return "stats: up " + std::to_string(duration_cast<seconds>(now - started_).count()) +
         " s, online " + std::to_string(duration_cast<seconds>(online).count()) + " s, received " +
         std::to_string(received_) + ", answered " + std::to_string(answered_) + ", alarms " +
         std::to_string(alarms_sent_) + ", reconnects " + std::to_string(reconnects_) +
         ", waiting for the rate limit " + std::to_string(messenger_.RepliesWaiting());
}

void HeadlessBot::LogStats() { log_(StatsLine()); }

void HeadlessBot::ConnectionFailed() {
  // There is nothing to retry once stopping has begun or the run has finished.
  if (stopping_ || finished_) return;
  if (!settings_.reconnect) {
    log_("connection failed; giving up (--reconnect retries)");
    exit_code_ = 1;
    finished_ = true;
    if (OnFinished) OnFinished();
    return;
  }
  if (retry_pending_) {  // one failure may be reported more than once
    log_("connection failed");
    return;
  }
  log_("connection failed; logging in again in " + std::to_string(retry_.count()) + " s");
  retry_pending_ = true;
  const auto delay = retry_;
  // The delay doubles with each failure up to kLongestRetry: 1, 2, 4 and so on to 256, then 300 s
  // each time until a login resets it.
  retry_ = std::min(retry_ * 2, kLongestRetry);
  schedule_(delay, [this] {
    // This is cleared before Login, so a failure of this attempt can schedule the next one.
    retry_pending_ = false;
    ++reconnects_;
    Login();
  });
}

}  // namespace app

#include "app/headless_bot.h"

#include <algorithm>
#include <vector>

#include "app/log_text.h"
#include "app/number_text.h"
#include "icq/lang/icq_lang.h"
#include "platform/codepage.h"
#include "platform/secure_wipe.h"

namespace app {

namespace {

// Passes sends on and keeps them for the log.
class LoggingSender : public ReplySender {
 public:
  explicit LoggingSender(ReplySender& next) : next_(next) {}
  void SendMsg(std::uint32_t uin, const std::string& text) override {
    next_.SendMsg(uin, text);
    sent.push_back({uin, text});
  }
  struct Sent {
    std::uint32_t uin;
    std::string text;
  };
  std::vector<Sent> sent;

 private:
  ReplySender& next_;
};

}  // namespace

HeadlessBot::HeadlessBot(Messenger& messenger, const ReplyTable& table, const Settings& settings,
                         LogSink log, Scheduler schedule)
    : messenger_(messenger),
      table_(table),
      settings_(settings),
      log_(std::move(log)),
      schedule_(std::move(schedule)),
      alarms_(std::chrono::seconds(settings.alarm_interval)),
      features_(std::make_unique<ReplyFeatures>(settings_, log_)) {
  features_->TableChanged(table_, true);
  messenger_.OnMessageRecv = [this](const std::string& msg, const std::string& uin) {
    MessageRecv(msg, uin);
  };
  messenger_.OnLogin = [this] {
    retry_ = kFirstRetry;
    log_("signed on as " + settings_.uin);
  };
  messenger_.OnConnectionFailed = [this] { ConnectionFailed(); };
  messenger_.OnLogOff = [this] { log_("signed off"); };
  messenger_.OnError = [this](icq::TErrorType, const std::string& text) {
    log_("error: " + LogSafeUtf8(icq::ErrorTextToUtf8(settings_.language, text)));
  };
}

void HeadlessBot::Start() {
  // A view, not value_or: that would leave one more copy behind.
  std::string password = platform::Utf8ToAnsiCp(
      settings_.password ? std::string_view(*settings_.password) : std::string_view());
  messenger_.SetPassword(password);
  platform::SecureWipe(password);
  if (settings_.password) platform::SecureWipe(*settings_.password);
  platform::SecureWipe(settings_.proxy_pass);  // the messenger has its own
  Login();
}

void HeadlessBot::Login() {
  if (stopping_) return;
  const auto uin = StrToUin(settings_.uin);
  if (!uin) {  // options only let digits through; kept for safety
    log_("cannot log in: " + ConvertErrorText(settings_.uin));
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
  log_("message from " + LogSafeAnsi(uin) + ": " + LogSafeAnsi(msg));
  LoggingSender sender(messenger_);
  bool alarm_held = false;
  AnswerOutcome outcome;
  auto failure = AnswerMessage(
      table_, settings_.alarm, msg, uin, sender,
      [&](const std::string& from, const std::string& alarm) {
        alarm_held = !alarms_.Allow(from, alarm, Now());
        return !alarm_held;
      },
      features_->Extras(table_), &outcome);
  features_->Record(uin, msg, outcome);
  if (!failure && !outcome.answered) log_("not answering " + LogSafeAnsi(uin) + " (lists)");
  std::size_t reply = 0;
  if (alarm_held)
    log_("alarm for " + LogSafeAnsi(uin) + " held back (one per " +
         std::to_string(settings_.alarm_interval) + " s)");
  else if (!sender.sent.empty())
    log_("alarm to " + std::to_string(sender.sent[reply++].uin) + ": " +
         LogSafeAnsi(sender.sent[0].text));
  if (sender.sent.size() > reply)
    log_("answered " + std::to_string(sender.sent[reply].uin) + ": " +
         LogSafeAnsi(sender.sent[reply].text));
  if (failure) log_("message from " + LogSafeAnsi(uin) + " not answered: " + LogSafeAnsi(*failure));
}

void HeadlessBot::ConnectionFailed() {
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
  retry_ = std::min(retry_ * 2, kLongestRetry);
  schedule_(delay, [this] {
    retry_pending_ = false;
    Login();
  });
}

}  // namespace app

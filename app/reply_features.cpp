/*
 * Holds the optional reply features and hands them to the rules. The constructor reads the sender
 * lists and opens the match log. TableChanged and Extras keep the matcher in step with the table,
 * and Record appends each outcome to the log.
 */
#include "app/reply_features.h"

#include "app/log_text.h"

namespace app {

ReplyFeatures::ReplyFeatures(const Settings& settings, Report report)
    : report_(std::move(report)), matcher_(settings.match_mode), templates_(settings.templates) {
  if (!settings.only_file.empty() || !settings.ignore_file.empty()) {
    senders_ = std::make_unique<SenderLists>(settings.only_file, settings.ignore_file);
    for (const std::string& line : senders_->Reload()) report_(line);
  }
  if (!settings.match_log.empty())
    match_log_ = std::make_unique<MatchLog>(settings.match_log, report_);
}

void ReplyFeatures::TableChanged(const ReplyTable& table, bool loaded) {
  // A load rebuilds now and reports every bad pattern; an edit defers the build to the next Extras
  // call.
  if (loaded)
    Build(table, true);
  else
    stale_ = true;
}

void ReplyFeatures::Build(const ReplyTable& table, bool report_all) {
  stale_ = false;
  if (report_all) reported_.clear();
  std::set<std::string> now_bad;
  for (std::string& problem : matcher_.Rebuild(table)) {
    if (!reported_.contains(problem))
      report_("pattern in " + LogSafeUtf8(problem) + "; the row never matches");
    now_bad.insert(std::move(problem));
  }
  // Replacing the set with this build's problems means a pattern fixed and then broken again is
  // reported once more.
  reported_ = std::move(now_bad);
}

void ReplyFeatures::ReloadLists() {
  if (senders_)
    for (const std::string& line : senders_->Reload()) report_(line);
  if (match_log_) match_log_->Reopen();
}

void ReplyFeatures::SetMatchMode(MatchMode mode, const ReplyTable& table) {
  matcher_.SetMode(mode);
  TableChanged(table, true);
}

RuleExtras ReplyFeatures::Extras(const ReplyTable& table) {
  if (stale_) Build(table, false);
  RuleExtras extras;
  // In exact mode the rules get no matcher.
  if (matcher_.mode() != MatchMode::kExact) extras.matcher = &matcher_;
  extras.senders = senders_.get();
  extras.templates = templates_;
  extras.now = Now;
  return extras;
}

void ReplyFeatures::Record(const std::string& uin, const std::string& msg,
                           const AnswerOutcome& outcome) {
  if (!match_log_) return;
  match_log_->Write(
      {Now(), uin, msg, outcome.answered, outcome.row, outcome.reply, outcome.alarm_sent});
}

}  // namespace app

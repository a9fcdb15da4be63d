/*
 * Turns one received message into an alarm and a reply: ReplyFor picks the reply text and its row,
 * and AnswerMessage applies the sender lists, sends the alarm, expands templates and sends the
 * reply, recording each step in an AnswerOutcome.
 */
#include "app/reply_rules.h"

#include "app/number_text.h"
#include "app/reply_match.h"
#include "app/reply_template.h"
#include "app/sender_lists.h"

namespace app {

namespace {

// "Help me!" for exactly "911" and the empty text for anything else, compared byte for byte.
std::string AlarmReply(const std::string& msg) { return msg == kAlarmCommand ? kAlarmText : ""; }

}  // namespace

std::string ReplyFor(const ReplyTable& table, const std::string& msg, const ReplyMatcher* matcher,
                     std::optional<int>* row) {
  // Starts from the alarm answer, which a matching table row replaces, so a row for "911" with an
  // empty reply yields an empty reply rather than "Help me!".
  std::string reply = AlarmReply(msg);
  std::optional<int> found;
  if (matcher && matcher->mode() != MatchMode::kExact) {
    found = matcher->Match(msg);
  } else {
    // The highest matching row wins, also with an empty reply.
    if (const int r = table.LastRowWithCommand(msg, kLastScannedRow); r >= 0) found = r;
  }
  if (found) reply = table.Cell(1, *found);
  // The greeting overrides any table match and reports no row.
  if (msg == kGreetingCommand) {
    reply = kGreetingBanner;
    found.reset();
  }
  if (row) *row = found;
  return reply;
}

std::optional<std::string> AnswerMessage(const ReplyTable& table, const std::string& alarm_text,
                                         const std::string& msg, const std::string& sender_uin,
                                         ReplySender& sender, const AlarmGate& gate,
                                         const RuleExtras& extras, AnswerOutcome* outcome) {
  AnswerOutcome done;
  if (!outcome) outcome = &done;
  *outcome = {};
  // An unlisted sender gets neither the reply nor, for "911", the alarm.
  if (extras.senders && !extras.senders->Allows(sender_uin)) return std::nullopt;
  // The alarm number is converted before anything is sent, so a bad alarm number stops the message
  // with neither alarm nor reply.
  const auto alarm = StrToUin(alarm_text);
  if (!alarm) return ConvertErrorText(alarm_text);
  const bool answered = !extras.reply_gate || extras.reply_gate(sender_uin);
  const std::string alarm_reply = AlarmReply(msg);
  // "911" always raises the alarm, also from a sender the loop guard holds back.
  const bool alarm_wanted =
      (answered || msg == kAlarmCommand) && !(extras.no_empty && alarm_reply.empty());
  // The alarm goes out before the sender's number is converted, so a sender number that fails
  // conversion still leaves the alarm sent.
  if (alarm_wanted && (!gate || gate(sender_uin, alarm_reply))) {
    sender.SendMsg(*alarm, alarm_reply);
    outcome->alarm_sent = true;
  }
  std::string reply = ReplyFor(table, msg, extras.matcher, &outcome->row);
  if (extras.templates)
    reply = ExpandTemplate(
        reply, MakeTemplateFields(sender_uin, msg, extras.now ? extras.now() : std::time(nullptr)));
  const auto to = StrToUin(sender_uin);
  if (!to) return ConvertErrorText(sender_uin);
  if (answered && !(extras.no_empty && reply.empty())) {
    sender.SendMsg(*to, reply);
    outcome->answered = true;
  }
  outcome->reply = std::move(reply);
  return std::nullopt;
}

}  // namespace app

#include "app/reply_rules.h"

#include "app/number_text.h"

namespace app {

namespace {

std::string AlarmReply(const std::string& msg) { return msg == kAlarmCommand ? kAlarmText : ""; }

}  // namespace

std::string ReplyFor(const ReplyTable& table, const std::string& msg) {
  std::string reply = AlarmReply(msg);
  // No early exit: the highest matching row wins, also with an empty reply.
  for (int row = 0; row <= kLastScannedRow; ++row)
    if (table.Cell(0, row) == msg) reply = table.Cell(1, row);
  if (msg == kGreetingCommand) reply = kGreetingBanner;
  return reply;
}

std::optional<std::string> AnswerMessage(const ReplyTable& table, const std::string& alarm_text,
                                         const std::string& msg, const std::string& sender_uin,
                                         ReplySender& sender, const AnswerOptions& options) {
  const auto alarm = StrToUin(alarm_text);
  if (!alarm) return ConvertErrorText(alarm_text);
  const bool answered = !options.reply_gate || options.reply_gate(sender_uin);
  const std::string alarm_reply = AlarmReply(msg);
  // "911" always raises the alarm, also from a sender the loop guard holds back.
  const bool alarm_wanted =
      (answered || msg == kAlarmCommand) && !(options.no_empty && alarm_reply.empty());
  if (alarm_wanted && (!options.alarm_gate || options.alarm_gate(sender_uin, alarm_reply)))
    sender.SendMsg(*alarm, alarm_reply);
  const std::string reply = ReplyFor(table, msg);
  const auto to = StrToUin(sender_uin);
  if (!to) return ConvertErrorText(sender_uin);
  if (answered && !(options.no_empty && reply.empty())) sender.SendMsg(*to, reply);
  return std::nullopt;
}

}  // namespace app

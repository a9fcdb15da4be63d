#include "app/reply_rules.h"

#include "app/number_text.h"

namespace app {

namespace {

std::string AlarmReply(const std::string& msg) { return msg == kAlarmCommand ? kAlarmText : ""; }

}  // namespace

std::string ReplyFor(const ReplyTable& table, const std::string& msg) {
  std::string reply = AlarmReply(msg);
  // The highest matching row wins, also with an empty reply.
  if (const int row = table.LastRowWithCommand(msg, kLastScannedRow); row >= 0)
    reply = table.Cell(1, row);
  if (msg == kGreetingCommand) reply = kGreetingBanner;
  return reply;
}

std::optional<std::string> AnswerMessage(const ReplyTable& table, const std::string& alarm_text,
                                         const std::string& msg, const std::string& sender_uin,
                                         ReplySender& sender, const AlarmGate& gate) {
  const auto alarm = StrToUin(alarm_text);
  if (!alarm) return ConvertErrorText(alarm_text);
  const std::string alarm_reply = AlarmReply(msg);
  if (!gate || gate(sender_uin, alarm_reply)) sender.SendMsg(*alarm, alarm_reply);
  const std::string reply = ReplyFor(table, msg);
  const auto to = StrToUin(sender_uin);
  if (!to) return ConvertErrorText(sender_uin);
  sender.SendMsg(*to, reply);
  return std::nullopt;
}

}  // namespace app

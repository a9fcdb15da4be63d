#pragma once
// The bot's reply rules: every received message sends an alarm to the
// alarm number ("Help me!" for exactly "911", an empty text otherwise) and
// a reply to its sender, taken from the reply table.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "app/reply_table.h"

namespace app {

class ReplyMatcher;
class SenderLists;

// Where the rules send their messages (the component's SendMsg).
class ReplySender {
 public:
  virtual ~ReplySender() = default;
  virtual void SendMsg(std::uint32_t uin, const std::string& text) = 0;
};

inline constexpr char kAlarmCommand[] = "911";
inline constexpr char kAlarmText[] = "Help me!";
inline constexpr char kGreetingCommand[] = "hello i am -=Orb=-";
// The reply to the hidden greeting, sent to whoever typed it: it carries v1.3.
inline constexpr char kGreetingBanner[] =
    "HELLO I AM -=Orb=- Parrotine v1.3 https://parrotine.example/ ";
// Rows 0..kLastScannedRow take part in the scan, whatever the row count.
inline constexpr int kLastScannedRow = 1000;

// The reply to `msg` before the alarm is considered: the 911 answer, then
// the table scan (last match wins), then the hidden greeting. A matcher
// other than exact picks the row instead of the byte scan. `row`, when
// given, receives the row the reply came from.
std::string ReplyFor(const ReplyTable& table, const std::string& msg,
                     const ReplyMatcher* matcher = nullptr, std::optional<int>* row = nullptr);

// Says whether the alarm for a message from `sender_uin` goes out; an
// empty gate sends every alarm.
using AlarmGate = std::function<bool(const std::string& sender_uin, const std::string& alarm)>;

// The optional rules; all off by default, which answers as above.
struct RuleExtras {
  const ReplyMatcher* matcher = nullptr;  // none: exact comparison
  const SenderLists* senders = nullptr;   // none: everyone is answered
  bool templates = false;                 // fill in {uin}, {message}, {time}, {date}
  std::function<std::time_t()> now;       // the templates' clock; none: the system's
};

// What happened to one message, for the match log.
struct AnswerOutcome {
  bool answered = false;  // false: an unlisted sender, or a number that did not convert
  std::optional<int> row;
  std::string reply;
  bool alarm_sent = false;
};

// Handles one received message. `alarm_text` is the alarm number box's
// text, `sender_uin` the sender's number as decimal text. Returns the
// conversion-error text when a number does not convert; the handling of
// this message then stops at that step and nothing more is sent.
std::optional<std::string> AnswerMessage(const ReplyTable& table, const std::string& alarm_text,
                                         const std::string& msg, const std::string& sender_uin,
                                         ReplySender& sender, const AlarmGate& gate = {},
                                         const RuleExtras& extras = {},
                                         AnswerOutcome* outcome = nullptr);

}  // namespace app

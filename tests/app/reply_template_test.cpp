/*
 * Covers reply templates. ExpandTemplate fills {uin}, {message}, {time} and {date} from a
 * TemplateFields value. MakeTemplateFields builds those fields, with time and date in local time
 * for the current TZ. AnswerMessage expands the sender's reply only when RuleExtras.templates is
 * on. A TimeZone guard sets TZ for the length of each check.
 */
#include "app/reply_template.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/reply_rules.h"

namespace {

// Sets TZ for one test and puts the old value back.
class TimeZone {
 public:
  // The old TZ is kept only when it was set, so the destructor can tell whether to restore it or
  // unset it; tzset makes later local-time calls see each change.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2026-12-15 16:40:05 UTC and 2026-12-31 22:30:00 UTC.
constexpr std::time_t kDec15At164005Utc = 1797352805;
// Fixed instants keep results off the real clock; in a zone three hours east, the second one falls
// on the next day, month and year.
constexpr std::time_t kDec31At223000Utc = 1798756200;

TEST(ReplyTemplate, Fields) {
  // The fields are uin, message, time and date, in that order; the message holds a field name to
  // show that inserted text is not expanded again.
  const app::TemplateFields fields{"1002", "hi {uin}", "16:40", "2026-12-15"};
  struct Case {
    const char* reply;
    const char* expected;
  };
  // Doubled braces give one literal brace, so "{{{uin}}}" is a brace, the UIN, then a brace. Field
  // names match exactly and case-sensitively. Unknown names, names with inner spaces, upper case,
  // and unclosed or empty braces stay as written.
  const Case cases[] = {
      {"{uin}", "1002"},
      {"at {time} on {date}", "at 16:40 on 2026-12-15"},
      {"you said: {message}", "you said: hi {uin}"},  // filled-in text is not read again
      {"{{uin}}", "{uin}"},
      {"{{{uin}}}", "{1002}"},
      {"}}{{", "}{"},
      {"{unknown} {uin", "{unknown} {uin"},
      {"{ uin}", "{ uin}"},
      {"{UIN}", "{UIN}"},
      {"{", "{"},
      {"}", "}"},
      {"a {} b", "a {} b"},
      {"", ""},
      {"no fields", "no fields"},
      {"{uin}{uin}", "10021002"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::ExpandTemplate(c.reply, fields), c.expected) << c.reply;
}

// POSIX TZ offsets have the reversed sign: MSK-3 is three hours ahead of UTC and EST5 five hours
// behind.
TEST(ReplyTemplate, LocalTimeAndDate) {
  struct Case {
    const char* tz;
    std::time_t when;
    const char* time;
    const char* date;
  };
  const Case cases[] = {
      {"UTC0", kDec15At164005Utc, "16:40", "2026-12-15"},
      {"MSK-3", kDec15At164005Utc, "19:40", "2026-12-15"},  // three hours east
      {"MSK-3", kDec31At223000Utc, "01:30", "2027-01-01"},
      {"EST5", kDec15At164005Utc, "11:40", "2026-12-15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    TimeZone zone(c.tz);
    const app::TemplateFields fields = app::MakeTemplateFields("7", "m", c.when);
    EXPECT_EQ(fields.time, c.time);
    EXPECT_EQ(fields.date, c.date);
    EXPECT_EQ(fields.uin, "7");
    EXPECT_EQ(fields.message, "m");
  }
}

// Through the rules: off by default, so braces stay; on, the reply to the
// sender is filled in and the alarm is left alone.
TEST(ReplyTemplate, RulesFillTheReplyWhenAsked) {
  struct Recorder : app::ReplySender {
    void SendMsg(std::uint32_t uin, const std::string& text) override {
      sent.push_back(std::to_string(uin) + " " + text);
    }
    std::vector<std::string> sent;
  };
  // UTC0 fixes the local time, so {time} has a known value.
  TimeZone zone("UTC0");
  app::ReplyTable table;
  table.SetCell(0, 0, "911");
  // Row 0 answers "911", so the sender gets this row's reply instead of the alarm text.
  table.SetCell(1, 0, "{uin} at {time}: {message} {{ok}}");
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    app::RuleExtras extras;
    extras.templates = on;
    // extras.now replaces the clock, so the expanded {time} is always 16:40.
    extras.now = [] { return kDec15At164005Utc; };
    Recorder sender;
    app::AnswerOutcome outcome;
    // The outcome reports the reply as sent, after any expansion, and the winning row; the alarm
    // "Help me!" is never expanded.
    EXPECT_FALSE(app::AnswerMessage(table, "5", "911", "4242", sender, {}, extras, &outcome));
    const std::string reply = on ? "4242 at 16:40: 911 {ok}" : "{uin} at {time}: {message} {{ok}}";
    EXPECT_EQ(sender.sent, (std::vector<std::string>{"5 Help me!", "4242 " + reply}));
    EXPECT_EQ(outcome.reply, reply);
    EXPECT_EQ(outcome.row, 0);
  }
}

}  // namespace

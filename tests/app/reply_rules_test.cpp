/*
 * Checks AnswerMessage, which sends up to two messages through a ReplySender: first a text to the
 * alarm number, then the reply to the sender. Both numbers arrive as strings and are parsed by
 * AnswerMessage. The table-driven test covers exact matching, row limits, the greeting and parse
 * failures. The other tests show that a failure ends only its own call, and how the reply gate and
 * the no_empty option choose which of the two messages go out.
 */
#include "app/reply_rules.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using app::ReplyTable;

// One SendMsg call; the defaulted == lets a whole vector of sends be compared in order.
struct Sent {
  std::uint32_t uin;
  std::string text;
  bool operator==(const Sent&) const = default;
};

// Records each SendMsg call in order in place of a real connection.
class RecordingSender : public app::ReplySender {
 public:
  void SendMsg(std::uint32_t uin, const std::string& text) override { sent.push_back({uin, text}); }
  std::vector<Sent> sent;
};

struct Row {
  int index;
  std::string command;
  std::string reply;
};

// alarm and from are raw texts for AnswerMessage to parse; expected lists every send in order;
// fails says whether a failure value comes back.
struct Case {
  const char* name;
  std::vector<Row> rows;
  int row_count;  // the grid's shown rows
  std::string alarm;
  std::string msg;
  std::string from;
  std::vector<Sent> expected;
  bool fails;
};

const char kBanner[] = "HELLO I AM -=Orb=- Parrotine v1.3 https://parrotine.example/ ";

// The alarm number gets "Help me!" only for "911" and an empty text otherwise. The sender gets the
// highest matching row's reply, or "Help me!" for "911" when no row matches. The greeting banner
// beats a row with the same command. Rows up to 1000 answer whatever row_count says, and row 1001
// never does. A bad alarm number sends nothing at all, while a bad sender number still lets the
// alarm go out.
const std::vector<Case> kCases = {
    {"911 without a 911 row",
     {},
     1000,
     "777",
     "911",
     "4242",
     {{777, "Help me!"}, {4242, "Help me!"}},
     false},
    {"911 with a 911 row",
     {{3, "911", "ok"}},
     1000,
     "777",
     "911",
     "4242",
     {{777, "Help me!"}, {4242, "ok"}},
     false},
    {"no match gives empty texts",
     {{0, "hi", "there"}},
     1000,
     "777",
     "bye",
     "4242",
     {{777, ""}, {4242, ""}},
     false},
    {"rows 5 and 9 match: 9 wins",
     {{5, "hi", "A"}, {9, "hi", "B"}},
     1000,
     "777",
     "hi",
     "4242",
     {{777, ""}, {4242, "B"}},
     false},
    {"row 9 with empty reply empties it",
     {{5, "hi", "A"}, {9, "hi", ""}},
     1000,
     "777",
     "hi",
     "4242",
     {{777, ""}, {4242, ""}},
     false},
    {"case-sensitive",
     {{2, "Hello", "Hi!"}},
     1000,
     "777",
     "hello",
     "4242",
     {{777, ""}, {4242, ""}},
     false},
    {"exact whole text",
     {{2, "hi", "Hi!"}},
     1000,
     "777",
     "hi ",
     "4242",
     {{777, ""}, {4242, ""}},
     false},
    {"greeting over a matching row",
     {{1, "hello i am -=Orb=-", "row"}},
     1000,
     "777",
     "hello i am -=Orb=-",
     "4242",
     {{777, ""}, {4242, kBanner}},
     false},
    {"row 1000 answers though hidden",
     {{1000, "deep", "yes"}},
     1000,
     "777",
     "deep",
     "4242",
     {{777, ""}, {4242, "yes"}},
     false},
    {"row 1001 never answers",
     {{1001, "deeper", "no"}},
     1002,
     "777",
     "deeper",
     "4242",
     {{777, ""}, {4242, ""}},
     false},
    {"hidden rows still answer",
     {{500, "cmd", "r"}},
     1,
     "777",
     "cmd",
     "4242",
     {{777, ""}, {4242, "r"}},
     false},
    {"Windows-1251 bytes compare exactly",
     {{0, "\xef\xf0\xe8\xe2\xe5\xf2", "\xef\xee\xea\xe0"}},
     1000,
     "777",
     "\xef\xf0\xe8\xe2\xe5\xf2",
     "4242",
     {{777, ""}, {4242, "\xef\xee\xea\xe0"}},
     false},
    {"bad alarm number sends nothing", {{0, "hi", "there"}}, 1000, "UIN", "hi", "4242", {}, true},
    {"empty alarm number sends nothing", {}, 1000, "", "911", "4242", {}, true},
    {"bad sender number: alarm only", {}, 1000, "777", "911", "x1", {{777, "Help me!"}}, true},
};

// SetRowCount runs after the cells are written, so a count below the written rows (row 500 with a
// count of 1) tests that hidden rows still answer.
TEST(ReplyRules, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReplyTable table;
    for (const Row& r : c.rows) {
      table.SetCell(0, r.index, r.command);
      table.SetCell(1, r.index, r.reply);
    }
    table.SetRowCount(c.row_count);
    RecordingSender sender;
    auto failure = app::AnswerMessage(table, c.alarm, c.msg, c.from, sender);
    EXPECT_EQ(sender.sent, c.expected);
    EXPECT_EQ(failure.has_value(), c.fails);
  }
}

// The failure text quotes the bad number. No state carries over, so the next call with a good
// alarm number sends both messages, the reply being row 0's "there".
TEST(ReplyRules, FailureEndsOnlyThatMessage) {
  ReplyTable table;
  table.SetCell(0, 0, "hi");
  table.SetCell(1, 0, "there");
  RecordingSender sender;
  auto failure = app::AnswerMessage(table, "abc", "hi", "4242", sender);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "'abc' is not a valid integer value");
  EXPECT_TRUE(sender.sent.empty());
  // The next message with a good alarm number is answered as usual.
  EXPECT_FALSE(app::AnswerMessage(table, "12", "hi", "4242", sender));
  EXPECT_EQ(sender.sent, (std::vector<Sent>{{12, ""}, {4242, "there"}}));
}

// The loop guard and the quiet alarm: which messages go out.
TEST(ReplyRules, GuardAndNoEmpty) {
  // Row 1 has a command but no reply, so matching "blank" yields an empty reply rather than no
  // match.
  ReplyTable table;
  table.SetCell(0, 0, "hi");
  table.SetCell(1, 0, "there");
  table.SetCell(0, 1, "blank");
  // answered is the gate's verdict for the sender; no_empty stops any send whose text is empty.
  const struct {
    const char* name;
    const char* msg;
    bool answered;  // what the reply gate says
    bool no_empty;
    std::vector<Sent> expected;
  } cases[] = {
      {"answered", "hi", true, false, {{12, ""}, {4242, "there"}}},
      {"held back: nothing", "hi", false, false, {}},
      {"held back 911: the alarm only", "911", false, false, {{12, "Help me!"}}},
      {"no empty: no empty alarm", "hi", true, true, {{4242, "there"}}},
      {"no empty: 911 alarms and answers",
       "911",
       true,
       true,
       {{12, "Help me!"}, {4242, "Help me!"}}},
      {"no empty: empty reply not sent", "nothing", true, true, {}},
      {"no empty: empty table reply not sent", "blank", true, true, {}},
      {"empty texts go without the option", "nothing", true, false, {{12, ""}, {4242, ""}}},
      {"held back 911 with no empty", "911", false, true, {{12, "Help me!"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSender sender;
    std::vector<std::string> asked;
    app::RuleExtras extras;
    // The gate logs each sender it is asked about. The check below expects exactly one question,
    // with the sender number, in every case.
    extras.reply_gate = [&](const std::string& from) {
      asked.push_back(from);
      return c.answered;
    };
    extras.no_empty = c.no_empty;
    EXPECT_FALSE(app::AnswerMessage(table, "12", c.msg, "4242", sender, {}, extras));
    EXPECT_EQ(sender.sent, c.expected);
    EXPECT_EQ(asked, std::vector<std::string>{"4242"});
  }
}

}  // namespace

/*
 * Tests the sender lists that decide who gets answered. ReadUinList reads one UIN per line,
 * skipping # comments and blank lines and recording each bad line with its path and line number.
 * SenderLists holds an --only list and an --ignore list, read by Reload, and Allows judges a
 * sender number against them. AnswerMessage consults the lists through RuleExtras.senders. Reload
 * reports what it read and keeps the previous list when its file disappears.
 */
#include "app/sender_lists.h"

#include <gtest/gtest.h>

#include "app/reply_rules.h"
#include "support/temp_dir.h"

namespace {

TEST(SenderLists, FileFormat) {
  testsupport::TempDir dir;
  // Valid UINs run from 1 to 4294967295. Zero, negatives, values past 32 bits and inner blanks are
  // problems. Surrounding blanks, a trailing comment, CRLF and a missing final newline are
  // accepted. Line numbers start at 1 and count comment and blank lines.
  const std::string path = dir.Write("list",
                                     "# friends\n"
                                     "1002\n"
                                     "  1003  # the alarm account\r\n"
                                     "\n"
                                     "\t\n"
                                     "abc\n"
                                     "4294967296\n"
                                     "12 34\n"
                                     "-5\n"
                                     "0\n"
                                     "4294967295\n"
                                     "#1004\n"
                                     "1005");
  const app::UinListFile list = app::ReadUinList(path);
  EXPECT_FALSE(list.error);
  EXPECT_EQ(list.uins, (std::set<std::uint32_t>{1002, 1003, 4294967295u, 1005}));
  EXPECT_EQ(list.problems, (std::vector<std::string>{
                               path + ":6: not a UIN: 'abc'",
                               path + ":7: not a UIN: '4294967296'",
                               path + ":8: not a UIN: '12 34'",
                               path + ":9: not a UIN: '-5'",
                               path + ":10: not a UIN: '0'",
                           }));
  // A missing file sets error rather than adding a problem.
  EXPECT_TRUE(app::ReadUinList(dir.path() + "/missing").error);
}

// Records each send as "uin text" in call order.
struct Recorder : app::ReplySender {
  void SendMsg(std::uint32_t uin, const std::string& text) override {
    sent.push_back(std::to_string(uin) + " " + text);
  }
  std::vector<std::string> sent;
};

// Who gets the alarm and the reply, per list.
TEST(SenderLists, DecideAlarmAndReply) {
  testsupport::TempDir dir;
  const std::string friends = dir.Write("friends", "1002\n1003\n");
  const std::string pests = dir.Write("pests", "1003\n1004\n");
  struct Case {
    std::string only;
    std::string ignore;
    std::string from;
    bool answered;
  };
  // An empty path means no list. With --only, only listed senders pass; --ignore drops the senders
  // it lists; a sender on both is dropped. A refused sender gets nothing, and even a "911" from
  // them sends no alarm.
  const Case cases[] = {
      {"", "", "1004", true},          {friends, "", "1002", true}, {friends, "", "1004", false},
      {"", pests, "1004", false},      {"", pests, "1002", true},   {friends, pests, "1002", true},
      {friends, pests, "1003", false},  // listed in both: ignored wins
      {friends, pests, "1005", false},
  };
  app::ReplyTable table;
  for (const Case& c : cases) {
    SCOPED_TRACE("only '" + c.only + "' ignore '" + c.ignore + "' from " + c.from);
    // Reload is called before the lists are consulted, as in every test here.
    app::SenderLists lists(c.only, c.ignore);
    lists.Reload();
    app::RuleExtras extras;
    extras.senders = &lists;
    Recorder sender;
    app::AnswerOutcome outcome;
    // The table is empty, so "911" sends the alarm and "Help me!" to the sender whenever the
    // sender is allowed.
    EXPECT_FALSE(app::AnswerMessage(table, "7", "911", c.from, sender, {}, extras, &outcome));
    const std::vector<std::string> expected = {"7 Help me!", c.from + " Help me!"};
    EXPECT_EQ(sender.sent, c.answered ? expected : std::vector<std::string>());
    EXPECT_EQ(outcome.answered, c.answered);
    EXPECT_EQ(outcome.alarm_sent, c.answered);
  }
}

// Report lines start with the option and path, then give the UIN count. A second Reload replaces
// the list wholly, dropping 1002, and reports the bad line before the count. After the file is
// removed, the last list stays and the report says so.
TEST(SenderLists, ReloadKeepsTheOldListWhenTheFileGoes) {
  testsupport::TempDir dir;
  const std::string only = dir.Write("only", "1002\n");
  app::SenderLists lists(only, "");
  auto report = lists.Reload();
  EXPECT_EQ(report, (std::vector<std::string>{"--only " + only + ": 1 UINs"}));
  EXPECT_TRUE(lists.Allows("1002"));
  EXPECT_FALSE(lists.Allows("1003"));

  dir.Write("only", "1003\nx\n");
  report = lists.Reload();
  EXPECT_EQ(report, (std::vector<std::string>{"--only " + only + ":2: not a UIN: 'x'",
                                              "--only " + only + ": 1 UINs"}));
  EXPECT_FALSE(lists.Allows("1002"));
  EXPECT_TRUE(lists.Allows("1003"));

  std::remove(only.c_str());
  report = lists.Reload();
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0], "--only " + only + ": File not found; keeping 1 UINs");
  EXPECT_TRUE(lists.Allows("1003"));
}

// Unreadable from the start: --only answers nobody, --ignore ignores nobody.
TEST(SenderLists, MissingAtStart) {
  // Each option gets its own missing path, so the two cases are checked separately.
  testsupport::TempDir dir;
  app::SenderLists only(dir.path() + "/none", "");
  only.Reload();
  EXPECT_FALSE(only.Allows("1002"));
  app::SenderLists ignore("", dir.path() + "/none");
  ignore.Reload();
  EXPECT_TRUE(ignore.Allows("1002"));
}

}  // namespace

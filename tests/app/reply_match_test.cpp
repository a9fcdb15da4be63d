/*
 * Exercises the reply matcher in its four modes. Each table-driven case writes commands to column
 * 0 and replies to column 1 of a fresh ReplyTable, rebuilds a ReplyMatcher in one mode, and checks
 * the text ReplyFor returns for one message. Further tests check several other behaviours. Rebuild
 * reports bad regex patterns with their row. The 911 alarm and the greeting stay exact whatever
 * the mode. A matcher sees table edits only after Rebuild. Mode names parse back to their modes.
 * FoldCase folds only Latin letters outside Windows-1251.
 */
#include "app/reply_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/reply_rules.h"
#include "platform/codepage.h"

namespace {

using app::MatchMode;
using app::ReplyTable;

// Texts are written in UTF-8 here and reach the bot as Windows-1251 bytes,
// the default code page; ё/Ё and other bytes that matter are spelled out.
std::string Cp(const std::string& utf8) { return platform::Utf8ToCodePage(utf8, "WINDOWS-1251"); }

// One table row as the cases write it: index is the row passed to SetCell, command goes to column
// 0 and reply to column 1.
struct Row {
  int index;
  std::string command;
  std::string reply;
};

// One matcher scenario; reply is what ReplyFor should return, where an empty string covers both
// "no row answered" and "the winning row's reply is empty".
struct Case {
  const char* name;
  MatchMode mode;
  std::vector<Row> rows;
  std::string msg;
  std::string reply;
};

// Short aliases so each case fits on one line.
const MatchMode kExact = MatchMode::kExact;
const MatchMode kNoCase = MatchMode::kNoCase;
const MatchMode kWord = MatchMode::kWord;
const MatchMode kRegex = MatchMode::kRegex;

// Where several rows match, the expected reply comes from the highest row index, not from the row
// listed last. The regex group shows this by listing row 4 after row 6 and still expecting row 6's
// "B". Rows 1000 and 1001 bound which rows may answer: 1000 does, 1001 never does. A pattern that
// fails to compile only silences its own row.
const std::vector<Case> kCases = {
    // exact: as it always was
    {"exact is case-sensitive", kExact, {{0, "Hello", "A"}}, "hello", ""},
    {"exact keeps blanks", kExact, {{0, "hi", "A"}}, " hi", ""},
    {"exact: last row wins", kExact, {{5, "hi", "A"}, {9, "hi", "B"}}, "hi", "B"},

    // nocase
    {"nocase Latin", kNoCase, {{0, "Hello", "A"}}, "hELLO", "A"},
    {"nocase Cyrillic upper to lower", kNoCase, {{0, Cp("ПРИВЕТ"), "A"}}, Cp("привет"), "A"},
    {"nocase Cyrillic mixed", kNoCase, {{0, Cp("пРиВеТ"), "A"}}, Cp("ПрИвЕт"), "A"},
    {"nocase whole alphabet",
     kNoCase,
     {{0, Cp("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"), "A"}},
     Cp("абвгдежзийклмнопрстуфхцчшщъыьэюя"),
     "A"},
    {"nocase Yo pair (A8/B8)", kNoCase, {{0, "\xA8\xEB\xEA\xE0", "A"}}, "\xB8\xCB\xCA\xC0", "A"},
    {"nocase Ye is not Yo", kNoCase, {{0, "\xE5\xEB\xEA\xE0", "A"}}, "\xB8\xEB\xEA\xE0", ""},
    {"nocase Ukrainian Yi", kNoCase, {{0, Cp("Їжак"), "A"}}, Cp("їЖАК"), "A"},
    {"nocase does not fold punctuation", kNoCase, {{0, "\xAB", "A"}}, "\xBB", ""},
    {"nocase surrounding blanks", kNoCase, {{0, " hi\t", "A"}}, "  HI \r\n", "A"},
    {"nocase inner blanks count", kNoCase, {{0, "good morning", "A"}}, "good  morning", ""},
    {"nocase is no substring", kNoCase, {{0, "hi", "A"}}, "hi there", ""},
    {"nocase: last row wins", kNoCase, {{3, "HI", "A"}, {7, "hi", "B"}}, "Hi", "B"},
    {"nocase: last row's empty reply", kNoCase, {{3, "hi", "A"}, {7, "HI", ""}}, "hi", ""},
    {"nocase: row 1000 answers", kNoCase, {{1000, "deep", "yes"}}, "DEEP", "yes"},
    {"nocase: row 1001 never", kNoCase, {{1001, "deeper", "no"}}, "deeper", ""},

    // word
    {"word phrase inside", kWord, {{0, "good morning", "A"}}, "Well, GOOD   morning to you!", "A"},
    {"word alone", kWord, {{0, "hi", "A"}}, "hi", "A"},
    {"word before punctuation", kWord, {{0, "hi", "A"}}, "hi!", "A"},
    {"word inside another word", kWord, {{0, "hi", "A"}}, "this", ""},
    {"word prefix of another word", kWord, {{0, "hi", "A"}}, "hint", ""},
    {"word digits bind", kWord, {{0, "911", "A"}}, "call 9110", ""},
    {"word Cyrillic", kWord, {{0, Cp("кот"), "A"}}, Cp("Мой КОТ спит"), "A"},
    {"word Cyrillic inside a word", kWord, {{0, Cp("кот"), "A"}}, Cp("котлета"), ""},
    {"word Yo is a letter", kWord, {{0, Cp("кот"), "A"}}, "\xB8" + Cp("кот"), ""},
    {"word guillemets are not", kWord, {{0, Cp("кот"), "A"}}, "\xAB" + Cp("кот") + "\xBB", "A"},
    {"word ending in punctuation", kWord, {{0, "how are you?", "A"}}, "Hi, how are you?", "A"},
    {"word blank command never", kWord, {{0, "  ", "A"}}, "any text", ""},
    {"word second occurrence", kWord, {{0, "hi", "A"}}, "this hi", "A"},
    {"word: last row wins", kWord, {{2, "hi", "A"}, {4, "there", "B"}}, "hi there", "B"},
    {"word: last row wins in order of rows",
     kWord,
     {{2, "there", "A"}, {4, "hi", "B"}},
     "hi there",
     "B"},

    // regex
    {"regex whole message", kRegex, {{0, "h.*o", "A"}}, "hello", "A"},
    {"regex is anchored", kRegex, {{0, "h.*o", "A"}}, "hello world", ""},
    {"regex is case-sensitive", kRegex, {{0, "hello", "A"}}, "HELLO", ""},
    {"regex case flag", kRegex, {{0, "(?i)hel+o.*", "A"}}, "HELLO there", "A"},
    {"regex Cyrillic class", kRegex, {{0, Cp("[а-я]+"), "A"}}, Cp("привет"), "A"},
    {"regex Cyrillic class misses capitals", kRegex, {{0, Cp("[а-я]+"), "A"}}, Cp("ПРИВЕТ"), ""},
    {"regex Cyrillic case flag", kRegex, {{0, Cp("(?i)[а-я]+"), "A"}}, Cp("ПРИВЕТ"), "A"},
    {"regex dot is a character", kRegex, {{0, ".{6}", "A"}}, Cp("привет"), "A"},
    {"regex script class", kRegex, {{0, "\\p{Cyrillic}+ \\d+", "A"}}, Cp("ёж 42"), "A"},
    {"regex bad pattern never matches", kRegex, {{0, "(a", "A"}}, "(a", ""},
    {"regex bad pattern, good row below", kRegex, {{1, "a+", "B"}, {4, "(a", "A"}}, "aa", "B"},
    {"regex: last row wins", kRegex, {{2, "a+", "A"}, {6, "a.*", "B"}, {4, "aa", "C"}}, "aa", "B"},
    {"regex: last row's empty reply", kRegex, {{2, "a+", "A"}, {6, "a.*", ""}}, "aa", ""},
    {"regex: row 1001 never", kRegex, {{1001, "x", "no"}}, "x", ""},
    {"regex: row 1000 answers", kRegex, {{1000, "x+", "yes"}, {7, "x", "no"}}, "xx", "yes"},
};

// Every case gets its own table and matcher, so no rows leak between cases. Rebuild must come
// after the cells are set, because Match only sees the table as it stood at the last Rebuild.
TEST(ReplyMatch, MessagesModesRows) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReplyTable table;
    for (const Row& r : c.rows) {
      table.SetCell(0, r.index, r.command);
      table.SetCell(1, r.index, r.reply);
    }
    app::ReplyMatcher matcher(c.mode);
    matcher.Rebuild(table);
    EXPECT_EQ(app::ReplyFor(table, c.msg, &matcher), c.reply);
  }
}

// Only regex mode compiles anything. Rebuild returns one text per failing row, in row order, in
// the form "row N: error: pattern". Row 5's "a+" compiles, so three rows give two problems.
TEST(ReplyMatch, BadPatternsAreReportedWithRowAndError) {
  ReplyTable table;
  table.SetCell(0, 3, "(a");
  table.SetCell(0, 5, "a+");
  table.SetCell(0, 8, "x**");
  app::ReplyMatcher matcher(MatchMode::kRegex);
  const auto problems = matcher.Rebuild(table);
  // ASSERT rather than EXPECT, so the indexing below cannot run past the end.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "row 3: missing ): (a");
  EXPECT_EQ(problems[1], "row 8: bad repetition operator: **");
  // Other modes compile nothing.
  app::ReplyMatcher nocase(MatchMode::kNoCase);
  EXPECT_TRUE(nocase.Rebuild(table).empty());
}

// The alarm is about the exact text "911", whatever the mode; the reply
// follows the mode.
TEST(ReplyMatch, AlarmStaysExactInEveryMode) {
  // One SendMsg call; the defaulted == lets whole send sequences be compared in order.
  struct Sent {
    std::uint32_t uin;
    std::string text;
    bool operator==(const Sent&) const = default;
  };
  // Stands in for the real sender and keeps every message in call order.
  struct Recorder : app::ReplySender {
    void SendMsg(std::uint32_t uin, const std::string& text) override {
      sent.push_back({uin, text});
    }
    std::vector<Sent> sent;
  };
  // command is row 2's command; its reply is "R" when the command is set and empty otherwise.
  struct AlarmCase {
    MatchMode mode;
    std::string command;
    std::string msg;
    std::vector<Sent> expected;
  };
  // The alarm number is 7 and the sender is 42, so each case expects the alarm text first and the
  // reply second. Number 7 gets "Help me!" only for the exact text "911". " 911 " and "call 911"
  // send it an empty text even when the mode matched row 2. With no matching row, 42 also gets
  // "Help me!" for an exact "911", and an empty text otherwise.
  const AlarmCase cases[] = {
      {kNoCase, "", "911", {{7, "Help me!"}, {42, "Help me!"}}},
      {kNoCase, "", " 911 ", {{7, ""}, {42, ""}}},
      {kNoCase, "911", " 911 ", {{7, ""}, {42, "R"}}},
      {kWord, "", "call 911", {{7, ""}, {42, ""}}},
      {kWord, "911", "call 911", {{7, ""}, {42, "R"}}},
      {kWord, "911", "911", {{7, "Help me!"}, {42, "R"}}},
      {kRegex, "9.*", "911", {{7, "Help me!"}, {42, "R"}}},
      {kRegex, "9.*", "9", {{7, ""}, {42, "R"}}},
      {kRegex, "", "911", {{7, "Help me!"}, {42, "Help me!"}}},
  };
  for (const AlarmCase& c : cases) {
    // The trace carries mode, command and message, since these cases have no names.
    SCOPED_TRACE(std::string(app::MatchModeName(c.mode)) + " '" + c.command + "' '" + c.msg + "'");
    ReplyTable table;
    table.SetCell(0, 2, c.command);
    table.SetCell(1, 2, c.command.empty() ? "" : "R");
    app::ReplyMatcher matcher(c.mode);
    matcher.Rebuild(table);
    app::RuleExtras extras;
    extras.matcher = &matcher;
    Recorder sender;
    // The {} argument is left at its default; a false result means neither number failed to parse.
    EXPECT_FALSE(app::AnswerMessage(table, "7", c.msg, "42", sender, {}, extras));
    EXPECT_EQ(sender.sent, c.expected);
  }
}

// The greeting banner answers its exact text only.
TEST(ReplyMatch, GreetingStaysExact) {
  // The table stays empty: the greeting answer needs no row.
  ReplyTable table;
  for (MatchMode mode : {kNoCase, kWord, kRegex}) {
    SCOPED_TRACE(app::MatchModeName(mode));
    app::ReplyMatcher matcher(mode);
    matcher.Rebuild(table);
    // rfind with position 0 tests that the reply starts with the banner prefix. The upper-cased
    // greeting gets nothing even in nocase mode, so the greeting is compared byte for byte.
    EXPECT_EQ(app::ReplyFor(table, "hello i am -=Orb=-", &matcher).rfind("HELLO I AM -=Orb=- ", 0),
              0u);
    EXPECT_EQ(app::ReplyFor(table, "HELLO I AM -=ORB=-", &matcher), "");
  }
}

// Match returns the winning row index, or nullopt. Adding row 6 changes nothing until Rebuild;
// after it, row 6 wins as the higher index. Once rebuilt in regex mode, "hi" and "Hi" are
// anchored, case-sensitive patterns, so "HI" matches neither row and "Hi" matches only row 6.
TEST(ReplyMatch, RebuildFollowsTheTable) {
  ReplyTable table;
  table.SetCell(0, 1, "hi");
  table.SetCell(1, 1, "A");
  app::ReplyMatcher matcher(kNoCase);
  matcher.Rebuild(table);
  EXPECT_EQ(matcher.Match("HI"), 1);
  table.SetCell(0, 6, "Hi");
  EXPECT_EQ(matcher.Match("HI"), 1);  // not rebuilt yet
  matcher.Rebuild(table);
  EXPECT_EQ(matcher.Match("HI"), 6);
  matcher.SetMode(kRegex);
  matcher.Rebuild(table);
  EXPECT_EQ(matcher.Match("HI"), std::nullopt);
  EXPECT_EQ(matcher.Match("Hi"), 6);
}

// Each mode's name parses back to the same mode; an all-caps spelling and the empty string both
// give nullopt.
TEST(ReplyMatch, ModeNames) {
  for (MatchMode mode : {kExact, kNoCase, kWord, kRegex})
    EXPECT_EQ(app::ParseMatchMode(app::MatchModeName(mode)), mode);
  EXPECT_EQ(app::ParseMatchMode("NOCASE"), std::nullopt);
  EXPECT_EQ(app::ParseMatchMode(""), std::nullopt);
}

// In a code page other than Windows-1251 only Latin letters fold.
TEST(ReplyMatch, OtherCodePagesFoldLatinOnly) {
  // The old code page is saved and restored before the second check. That check expects the
  // Windows-1251 folding, which the comment at the top names as the default. Under KOI8-R, only
  // the Latin letters change and the high bytes pass through untouched.
  const std::string before = platform::AnsiCodePage();
  ASSERT_TRUE(platform::SetAnsiCodePage("KOI8-R"));
  EXPECT_EQ(app::FoldCase("HeLLo \xF0\xD2\xC9"), "hello \xF0\xD2\xC9");
  platform::SetAnsiCodePage(before);
  EXPECT_EQ(app::FoldCase("HeLLo \xCF\xD0\xA8"), "hello \xEF\xF0\xB8");
}

}  // namespace

// The reply table's exact-match index: the row it names is the highest row
// in 0..1000 with that command, as a full scan finds it, before and after
// the table changes.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/reply_rules.h"
#include "app/reply_table.h"

namespace {

using app::ReplyTable;

// One step of a case: write a cell, change the row count, or look up.
struct Step {
  enum Kind { kSet, kRows, kExpect } kind;
  int row = 0;  // kSet: the row; kRows: the row count; kExpect: the row expected
  int col = 0;
  std::string text;  // kSet: the cell's text; kExpect: the message
};

Step Set(int row, int col, std::string text) { return {Step::kSet, row, col, std::move(text)}; }
Step Rows(int count) { return {Step::kRows, count, 0, {}}; }
Step Expect(std::string msg, int row) { return {Step::kExpect, row, 0, std::move(msg)}; }

struct Case {
  const char* name;
  std::vector<Step> steps;
};

const std::vector<Case> kCases = {
    {"duplicates: the highest row",
     {Set(3, 0, "hi"), Set(9, 0, "hi"), Set(5, 0, "hi"), Expect("hi", 9)}},
    {"no such command", {Set(3, 0, "hi"), Expect("hello", -1), Expect("hi ", -1)}},
    {"hidden rows past the row count", {Set(700, 0, "deep"), Rows(10), Expect("deep", 700)}},
    {"row 1000 counts, row 1001 not",
     {Set(1000, 0, "edge"), Set(1001, 0, "past"), Set(1001, 1, "r"), Expect("edge", 1000),
      Expect("past", -1)}},
    {"a row past 1000 does not hide a lower one",
     {Set(4, 0, "x"), Set(1500, 0, "x"), Expect("x", 4)}},
    {"empty message matches the highest empty command",
     {Set(0, 0, "a"), Set(1000, 0, "b"), Expect("", 999)}},
    {"empty message and unwritten rows", {Set(2, 0, "a"), Expect("", 1000)}},
    {"command changed after a lookup",
     {Set(3, 0, "hi"), Set(9, 0, "hi"), Expect("hi", 9), Set(9, 0, "bye"), Expect("hi", 3),
      Expect("bye", 9), Set(12, 0, "hi"), Expect("hi", 12)}},
    {"command erased after a lookup",
     {Set(3, 0, "hi"), Expect("hi", 3), Set(3, 0, ""), Expect("hi", -1)}},
    {"reply changed after a lookup",
     {Set(3, 0, "hi"), Set(3, 1, "r1"), Expect("hi", 3), Set(3, 1, "r2"), Expect("hi", 3)}},
    {"Windows-1251 bytes",
     {Set(1, 0, "\xef\xf0\xe8"), Expect("\xef\xf0\xe8", 1), Expect("\xcf\xf0\xe8", -1)}},
};

TEST(ExactReplyIndex, NamesTheHighestMatchingRow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReplyTable table;
    for (const Step& s : c.steps) {
      if (s.kind == Step::kSet) table.SetCell(s.col, s.row, s.text);
      if (s.kind == Step::kRows) table.SetRowCount(s.row);
      if (s.kind != Step::kExpect) continue;
      EXPECT_EQ(table.LastRowWithCommand(s.text, app::kLastScannedRow), s.row) << s.text;
    }
  }
}

// The reply follows the cell as it is now, through the index.
TEST(ExactReplyIndex, ReplyForReadsTheCurrentReply) {
  ReplyTable table;
  table.SetCell(0, 3, "hi");
  table.SetCell(1, 3, "first");
  EXPECT_EQ(app::ReplyFor(table, "hi"), "first");
  table.SetCell(1, 3, "second");
  EXPECT_EQ(app::ReplyFor(table, "hi"), "second");
  table.SetCell(0, 8, "hi");
  EXPECT_EQ(app::ReplyFor(table, "hi"), "");  // row 8 has no reply, and wins
}

// Copies and moves never answer from another table's index.
TEST(ExactReplyIndex, CopiesAndMovesAnswerFromTheirOwnRows) {
  ReplyTable original;
  original.SetCell(0, 5, "hi");
  ASSERT_EQ(original.LastRowWithCommand("hi", 1000), 5);

  ReplyTable copy = original;
  copy.SetCell(0, 7, "hi");
  EXPECT_EQ(copy.LastRowWithCommand("hi", 1000), 7);
  EXPECT_EQ(original.LastRowWithCommand("hi", 1000), 5);

  ReplyTable assigned;
  assigned.SetCell(0, 2, "yo");
  ASSERT_EQ(assigned.LastRowWithCommand("yo", 1000), 2);
  assigned = original;
  EXPECT_EQ(assigned.LastRowWithCommand("yo", 1000), -1);
  EXPECT_EQ(assigned.LastRowWithCommand("hi", 1000), 5);

  ReplyTable moved = std::move(copy);
  EXPECT_EQ(moved.LastRowWithCommand("hi", 1000), 7);
  ReplyTable target;
  target.SetCell(0, 1, "old");
  ASSERT_EQ(target.LastRowWithCommand("old", 1000), 1);
  target = std::move(moved);
  EXPECT_EQ(target.LastRowWithCommand("old", 1000), -1);
  EXPECT_EQ(target.LastRowWithCommand("hi", 1000), 7);
}

}  // namespace

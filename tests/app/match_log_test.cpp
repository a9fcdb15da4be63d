/*
 * Tests the match log: MatchLogLine turns one record into a single JSON line, and MatchLog appends
 * those lines to a file. MatchLog takes a path and a callback for error reports, and the tests
 * count the reports to see when a failure is announced. Text fields go through code page
 * conversion and JSON escaping, and an absent row prints as null.
 */
#include "app/match_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Seconds since the epoch; the Lines cases and the append test all expect this one instant printed
// in ISO form with a Z suffix, so the time is formatted in UTC.
constexpr std::time_t kDec15At164005Utc = 1797352805;  // 2026-12-15 16:40:05 UTC

TEST(MatchLog, Lines) {
  struct Case {
    const char* name;
    app::MatchRecord record;
    std::string line;
  };
  const Case cases[] = {
      {"answered from a row",
       {kDec15At164005Utc, "1002", "hi", true, 4, "there", true},
       R"({"time":"2026-12-15T16:40:05Z","uin":"1002","message":"hi","answered":true,"row":4,)"
       R"("reply":"there","alarm":true})"
       "\n"},
      {"escapes",
       {0, "1\x02\xB9", "a\"b\\c\x01\x1f\x7f\n\r\t/", false, std::nullopt, "", false},
       R"({"time":"1970-01-01T00:00:00Z","uin":"1\u0002№","message":"a\"b\\c\u0001\u001f\u007f\n\r\t/",)"
       R"("answered":false,"row":null,"reply":"","alarm":false})"
       "\n"},
      // Windows-1251 to UTF-8; 0x98 has no character there and becomes "?".
      {"code page to UTF-8",
       {kDec15At164005Utc, "1002", "\xEF\xF0\xE8\xE2\xE5\xF2", true, 0, "\x98\xB8", false},
       R"({"time":"2026-12-15T16:40:05Z","uin":"1002","message":"привет","answered":true,)"
       R"("row":0,"reply":"?ё","alarm":false})"
       "\n"},
  };
  // Each line is compared whole, its newline included, so a missing or doubled line end fails too.
  for (const Case& c : cases) EXPECT_EQ(app::MatchLogLine(c.record), c.line) << c.name;
}

TEST(MatchLog, AppendsWholeLines) {
  testsupport::TempDir dir;
  const std::string path = dir.Write("log", "earlier line\n");
  std::vector<std::string> reports;
  {
    app::MatchLog log(path, [&](const std::string& line) { reports.push_back(line); });
    log.Write({kDec15At164005Utc, "1002", "one", true, 1, "A", true});
    log.Write({kDec15At164005Utc, "1003", "two", true, std::nullopt, "", true});
  }
  EXPECT_TRUE(reports.empty());
  // The earlier line survives, so the log opens the file for appending rather than truncating it,
  // and each record adds exactly one newline-terminated line.
  EXPECT_EQ(testsupport::ReadFile(path),
            "earlier line\n"
            R"({"time":"2026-12-15T16:40:05Z","uin":"1002","message":"one","answered":true,)"
            R"("row":1,"reply":"A","alarm":true})"
            "\n"
            R"({"time":"2026-12-15T16:40:05Z","uin":"1003","message":"two","answered":true,)"
            R"("row":null,"reply":"","alarm":true})"
            "\n");
  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/new").c_str(), &st), -1);
  // The file appears when the log is constructed, before any Write and even with an empty
  // callback; only the permission bits are compared with 0600.
  app::MatchLog fresh(dir.path() + "/new", {});
  ASSERT_EQ(stat((dir.path() + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A full disk is reported once; the log then stays quiet, also when it
// tries again after its pause.
TEST(MatchLog, FullDiskReportedOnce) {
  std::vector<std::string> reports;
  app::MatchLog log("/dev/full", [&](const std::string& line) { reports.push_back(line); });
  // Times 100 and 101 fail back to back, while 200 and 300 come later and may retry, yet reports
  // still holds one entry.
  for (std::time_t t : {100, 101, 200, 300}) log.Write({t, "1002", "hi", true, 0, "A", false});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "match log /dev/full: cannot write: No space left on device; paused");
}

// A FIFO nobody reads must not hold the bot up at open or write.
TEST(MatchLog, FifoWithoutReaderDoesNotBlock) {
  testsupport::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> reports;
  // A FIFO opened for writing without blocking fails when no reader is present, so the report
  // carries the ENXIO text instead of the bot hanging.
  app::MatchLog log(fifo, [&](const std::string& line) { reports.push_back(line); });
  log.Write({1, "1002", "hi", true, 0, "A", false});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "match log " + fifo + ": cannot open: No such device or address; paused");
}

}  // namespace

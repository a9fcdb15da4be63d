// The text and date helpers of the handlers, on their own.

#include "icq/client/message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessageText, UINFromText) {
  // Rows show 0 for empty text, for any non-digit including a leading space or minus, for values
  // above 4294967295, and for more than ten characters even when leading zeros keep the value
  // small, while 0012 reads as 12.
  struct Row {
    const char* text;
    std::uint32_t uin;
  } rows[] = {{"12345", 12345},   {"0", 0},           {"4294967295", 4294967295u},
              {"4294967296", 0},  {"99999999999", 0}, {"", 0},
              {"12a", 0},         {" 12", 0},         {"-5", 0},
              {"00000000012", 0}, {"0012", 12}};
  for (const auto& row : rows) EXPECT_EQ(icq::UINFromText(row.text), row.uin) << row.text;
}

TEST(MessageText, EncodeDateTime) {
  // Value 0 is the first row's day, whole days count from it and the time is a fraction of a day,
  // so 14:30 adds 14.5 / 24; years 1 to 9999 pass, hour 24 and minute 60 fail.
  struct Row {
    int y, m, d, h, min;
    bool ok;
    double value;
  } rows[] = {
      {1899, 12, 30, 0, 0, true, 0.0},
      {1970, 1, 1, 0, 0, true, 25569.0},
      {2003, 5, 17, 14, 30, true, 37758.0 + 14.5 / 24},
      {2000, 2, 29, 23, 59, true, 36585.0 + 1439.0 / 1440},
      {1900, 2, 29, 0, 0, false, 0},
      {2100, 2, 29, 0, 0, false, 0},
      {2003, 4, 31, 0, 0, false, 0},
      {2003, 13, 1, 0, 0, false, 0},
      {0, 1, 1, 0, 0, false, 0},
      {10000, 1, 1, 0, 0, false, 0},
      {2003, 1, 1, 24, 0, false, 0},
      {2003, 1, 1, 0, 60, false, 0},
      {1, 1, 1, 0, 0, true, -693593.0},
      {9999, 12, 31, 0, 0, true, 2958465.0},
  };
  for (const auto& row : rows) {
    // Seeded with -1 so the failing rows can check that the output is left untouched.
    double value = -1;
    const bool ok = icq::TryEncodeDateTime(row.y, row.m, row.d, row.h, row.min, value);
    EXPECT_EQ(ok, row.ok) << row.y << "-" << row.m << "-" << row.d;
    if (row.ok) {
      EXPECT_NEAR(value, row.value, 1e-9) << row.y << "-" << row.m << "-" << row.d;
    } else {
      EXPECT_EQ(value, -1);
    }
  }
}

TEST(MessageText, WebPagerSplitOfShortTexts) {
  // Rows show that text without 0xFE leaves every field empty and that a 0xFE ends the sender; the
  // IP is read after IP: up to CR LF, may be empty, and the message keeps its own line feeds.
  struct Row {
    std::string text, sender, email, ip, msg;
  } rows[] = {
      {"", "", "", "", ""},
      {"abc", "", "", "", ""},
      {"a\xFE", "a", "", "", ""},
      {"Ann\xFE\xFE\xFE"
       "a@b\xFE"
       "IP: 1.2.3.4\r\nx\ny",
       "Ann", "a@b", "1.2.3.4", "x\ny"},
      {"Ann\xFE\xFE\xFE"
       "a@b\xFE"
       "IP:\r\nmsg",
       "Ann", "a@b", "", "msg"},
  };
  for (const auto& row : rows) {
    std::string s, e, ip, m;
    icq::SplitWebPager(row.text, s, e, ip, m);
    EXPECT_EQ(s, row.sender) << row.text;
    EXPECT_EQ(e, row.email) << row.text;
    EXPECT_EQ(ip, row.ip) << row.text;
    EXPECT_EQ(m, row.msg) << row.text;
  }
}

}  // namespace

#include "app/log_text.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace {

// UTF-8 text that reaches the log: what a terminal would act on is escaped,
// everything else passes as it is.
TEST(LogText, Utf8Table) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain and Cyrillic", "hi \xD0\xBF\xD1\x80\xD0\xB8", "hi \xD0\xBF\xD1\x80\xD0\xB8"},
      {"line breaks, tab, backslash", "a\r\nb\tc\\", "a\\r\\nb\\tc\\\\"},
      {"C0 escape and DEL", "\x1B[2J\x7F", "\\x1B[2J\\x7F"},
      {"C1 CSI as UTF-8",
       "a\xC2\x9B"
       "31mb",
       "a\\u009B31mb"},
      {"C1 range ends", "\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009F\xC2\xA0"},
      {"right-to-left override",
       "abc\xE2\x80\xAE"
       "fed",
       "abc\\u202Efed"},
      {"embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
       "\\u202A\\u202B\\u202C\\u202D"},
      {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\u2066\\u2067\\u2068\\u2069"},
      {"direction marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
      {"line and paragraph separators", "x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
      {"neighbours stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone C1 byte",
       "a\x9B"
       "b",
       "a\\x9Bb"},
      {"cut sequence", "\xE2\x80", "\\xE2\\x80"},
      {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"overlong three bytes", "\xE0\x80\xAE", "\\xE0\\x80\\xAE"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::LogSafeUtf8(c.in), c.out);
  }
}

// Message bytes are converted from the code page first, so a byte that is
// a C1 control in that code page is escaped too.
TEST(LogText, AnsiBytesAreEscapedAfterConversion) {
  const std::string saved = platform::AnsiCodePage();
  ASSERT_TRUE(platform::SetAnsiCodePage("ISO-8859-1"));
  const std::string latin = app::LogSafeAnsi(
      "a\x9B"
      "2Jb\x85"
      "c\xE9");
  ASSERT_TRUE(platform::SetAnsiCodePage(saved));
  EXPECT_EQ(latin, "a\\u009B2Jb\\u0085c\xC3\xA9");
  // In Windows-1251 the same bytes are letters and punctuation.
  EXPECT_EQ(app::LogSafeAnsi("\x9B\x85"), "\xE2\x80\xBA\xE2\x80\xA6");
}

// Plain ASCII is logged as it is only where the ANSI code page keeps it.
TEST(LogText, AsciiLettersAreConvertedWhereTheCodePageIsNotAscii) {
  const std::string saved = platform::AnsiCodePage();
  EXPECT_EQ(app::LogSafeAnsi("AB c\\"), "AB c\\\\");
  ASSERT_TRUE(platform::SetAnsiCodePage("IBM037"));  // EBCDIC
  const std::string ebcdic = app::LogSafeAnsi("AB");
  ASSERT_TRUE(platform::SetAnsiCodePage(saved));
  EXPECT_EQ(ebcdic, "\xC2\xA0\xC3\xA2");  // no-break space, a circumflex
  EXPECT_EQ(app::LogSafeAnsi("AB"), "AB");
}

}  // namespace

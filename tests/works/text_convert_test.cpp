#include "icq/works/text_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_util.h"
#include "icq/works/status.h"
#include "platform/codepage.h"

using namespace icq;
using testutil::Hex;
using testutil::Unhex;

TEST(RtfToPlain, ConvertsRichText) {
  struct Case {
    const char* rtf;
    std::string expected;
  } cases[] = {
      {"{\\rtf1\\ansi Hello\\par World}", "Hello\r\nWorld"},
      {"{\\rtf1 caf\\'e9}", "caf\xE9"},
      {"{\\rtf1 \\u1055?x}", "\xCFx"},
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}Hi}", "i"},
      {"{\\rtf1 a\\~b}", "a b"},
      {"{\\rtf1 {\\*\\generator x;}ok}", "ok"},
      {"{\\rtf1\r\n a\r\nb}", "ab"},                     // CR and LF are dropped first
      {"{\\rtf1 a\\{b\\}c}", "a{b}c"},                   // escaped braces
      {"{\\rtf1 a\\\\b}", "a\\b"},                       // escaped backslash
      {"{\\rtf1 a\\tab b}", "a\tb"},
      {"{\\rtf1 x\\line y}", "x\r\ny"},
      {"{\\rtf1 \\u1040 \\u1103 }", "\xC0\xFF"},         // first and last mapped letters
      {"{\\rtf1 \\u1039 \\u1104 \\u233 e}", "??" "?e"},  // outside Cyrillic A..ya
      {"{\\rtf1 \\u-3 z}", "?z"},                        // negative parameter
      {"{\\rtf1 \\u z}", "?z"},                          // no parameter
      {"{\\rtf1 a\\colortbl bc}", "a"},                  // colour table text is dropped
      {"{\\rtf1 \\f0 Arial;}", ""},                      // table entry before "}"
      {"{\\rtf1 \\f0 Arial;x}", "Arial;x"},
      {"{\\rtf1 \\f0 a;\\par}", "a;\r\n"},               // ";" before "\" is kept
      {"{\\rtf1 a{b}c}", "abc"},                         // plain nested group kept
      {"{\\rtf1 a}b", "a"},                              // text after the outer group
      {"{\\rtf1 {\\*\\x a\\}b}c}", "c"},                 // escaped brace inside a skipped group
      {"{\\rtf1 \\b1Bold\\b0 text}", "oldtext"},         // delimiters swallowed, upper case too
      {"{\\rtf1 \\'4}", "@"},                            // hex cut by the end of the text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(RtfToPlain(c.rtf)), Hex(c.expected)) << c.rtf;
  }
}

TEST(RtfToPlain, NotWellFormedTextIsReturnedUnchanged) {
  const char* cases[] = {
      "",           "hello",          "{\\rt",          "{\\RTF1 a}",   "{\\rtf1 abc",
      "{\\rtf1 abc}}", "{\\rtf1 a\\}",  "{\\rtf1 a\\\\}",  // each "\" sets the escape flag here
      " {\\rtf1 a}",
  };
  for (const char* c : cases) EXPECT_EQ(RtfToPlain(c), c) << c;
}

TEST(RtfToPlain, DeepNestingNeedsNoRecursion) {
  const std::size_t depth = 100000;
  const std::string rtf = "{\\rtf1 " + std::string(depth, '{') + "x" + std::string(depth, '}') + "}";
  EXPECT_EQ(RtfToPlain(rtf), "x");
  // Groups opened right after control words, each discarded.
  std::string words = "{\\rtf1 ";
  for (std::size_t i = 0; i < depth; ++i) words += "\\b{";
  words += "y" + std::string(depth, '}') + " z}";
  EXPECT_EQ(RtfToPlain(words), "z");  // the blank delimits the outermost word
}

class AnsiCodePageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::SetAnsiCodePage("WINDOWS-1251")); }
  void TearDown() override { platform::SetAnsiCodePage("WINDOWS-1251"); }
};

TEST_F(AnsiCodePageTest, Utf8ToAnsiInWindows1251) {
  struct Case {
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"", ""},
      {"61 62", "61 62"},
      {"D0 9F 61", "CF 61"},
      {"D0", ""},                            // incomplete sequence dropped
      {"61 E2 82", "61"},
      {"D0 9F D1 80 D0 B8", "CF F0 E8"},     // "При"
      {"D1 91 D0 81", "B8 A8"},              // yo, YO
      {"E2 82 AC", "88"},                    // euro sign
      {"E4 B8 AD", "3F"},                    // not in the code page
      {"F0 9F 98 80 21", "3F 21"},
      {"80 61 BF", "80 61 BF"},              // stray continuation bytes pass unchanged
      {"C3 41 42", "3F 42"},                 // the byte after a lead is taken whatever it is
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Utf8ToAnsi(Unhex(c.utf8))), c.ansi) << c.utf8;
}

TEST_F(AnsiCodePageTest, Utf8ToAnsiFollowsTheProcessCodePage) {
  ASSERT_TRUE(platform::SetAnsiCodePage("WINDOWS-1252"));
  EXPECT_EQ(Hex(Utf8ToAnsi(Unhex("63 61 66 C3 A9"))), "63 61 66 E9");
  EXPECT_EQ(Hex(Utf8ToAnsi(Unhex("D0 9F"))), "3F");
  EXPECT_EQ(Hex(Utf8CharToAnsi(Unhex("C3 A9"))), "E9");
}

namespace {

// The conversion done the slow way: every multi-byte sequence on its own.
std::string OneSequenceAtATime(const std::string& text) {
  std::string out, seq;
  int pending = 0;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (pending > 0) {
      seq += ch;
      if (--pending == 0) out += Utf8CharToAnsi(seq);
      continue;
    }
    if (b < 0xC0) {  // ASCII, or a continuation byte outside a sequence
      out += ch;
      continue;
    }
    pending = b >= 0xFC ? 5 : b >= 0xF8 ? 4 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    seq.assign(1, ch);
  }
  return out;
}

}  // namespace

TEST_F(AnsiCodePageTest, Utf8ToAnsiMatchesConvertingEachSequenceAlone) {
  // Bytes where sequences start, break and end.
  const unsigned char alphabet[] = {0x41, 0x20, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xD0,
                                    0xD1, 0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFC, 0xFE, 0xFF};
  std::uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (const char* cp : {"WINDOWS-1251", "WINDOWS-1252", "WINDOWS-1250"}) {
    ASSERT_TRUE(platform::SetAnsiCodePage(cp));
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      const auto len = next() % 24;
      for (unsigned j = 0; j < len; ++j) text += static_cast<char>(alphabet[next() % sizeof alphabet]);
      ASSERT_EQ(Hex(Utf8ToAnsi(text)), Hex(OneSequenceAtATime(text))) << cp << " " << Hex(text);
    }
  }
}

TEST_F(AnsiCodePageTest, Utf8CharToAnsi) {
  EXPECT_EQ(Hex(Utf8CharToAnsi(Unhex("D0 9F"))), "CF");
  EXPECT_EQ(Hex(Utf8CharToAnsi(Unhex("D1 8F"))), "FF");
}

TEST(SplitFEPairs, ReadsNameValuePairs) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> added;
  } cases[] = {
      {"two pairs", "2\xFE" "111\xFE" "Ann\xFE" "222\xFE" "Bob\xFE", {"111=Ann", "222=Bob"}},
      {"last pair unclosed", "2\xFE" "111\xFE" "Ann\xFE" "222\xFE" "Bob", {"111=Ann"}},
      {"empty name dropped", "2\xFE\xFE" "Ann\xFE" "5\xFE" "Bob\xFE", {"5=Bob"}},
      {"empty value dropped", "2\xFE" "1\xFE\xFE" "5\xFE" "Bob\xFE", {"5=Bob"}},
      {"leading separator", "\xFE" "1\xFE" "2\xFE", {"1=2"}},
      {"no separator", "abc", {}},
      {"one character after it", "2\xFE" "a", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list = {"kept"};
    SplitFEPairs(c.text, list);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(list, expected) << c.name;
  }
}

TEST(XmlTagValue, TextBetweenTheFirstTags) {
  struct Case {
    const char* tag;
    const char* text;
    const char* expected;
  } cases[] = {
      {"ip", "x<ip>1.2.3.4</ip>", "1.2.3.4"},
      {"ip", "x<ip>1.2.3.4", ""},
      {"ip", "x1.2.3.4</ip>", ""},      // no opening tag
      {"ip", "</ip><ip>x</ip>", ""},    // the first closing tag comes first
      {"ip", "<IP>1</IP>", ""},         // case-sensitive
      {"ip", "<ip></ip>", ""},
      {"a", "<a>1</a><a>2</a>", "1"},
      {"a", "<a><a>x</a></a>", "<a>x"},
      {"sms_message", "<sms_message><text>hi</text></sms_message>", "<text>hi</text>"},
      {"", "<>v</>", "v"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlTagValue(c.tag, c.text), c.expected) << c.tag << " " << c.text;
}

TEST(NormaliseStatus, FirstMatchingTestWins) {
  struct Case {
    std::uint32_t raw;
    std::uint32_t expected;
  } cases[] = {
      {0x00000000, STATUS_ONLINE},     {0x00000001, STATUS_AWAY},      {0x00000005, STATUS_NA},
      {0x00000004, STATUS_NA},         {0x00000011, STATUS_OCCUPIED},  {0x00000010, STATUS_OCCUPIED},
      {0x00000012, STATUS_OCCUPIED},   {0x00000013, STATUS_DND},       {0x00000020, STATUS_FFC},
      {0x00000100, STATUS_INVISIBLE},  {0x00000101, STATUS_AWAY},      {0x00000120, STATUS_INVISIBLE},
      {0x00000024, STATUS_FFC},        {0x00000015, STATUS_OCCUPIED},  {0x00000002, STATUS_ONLINE},
      {0x10000000, STATUS_ONLINE},     {0x10000013, STATUS_DND},       {0x00020001, STATUS_AWAY},
      {0xFFFFFFFF, STATUS_OFFLINE},    {0xFFFFFFFE, STATUS_OCCUPIED},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseStatus(c.raw), c.expected) << std::hex << c.raw;
}

TEST(NormaliseStatus, Values) {
  EXPECT_EQ(STATUS_ONLINE, 0u);
  EXPECT_EQ(STATUS_AWAY, 0x01u);
  EXPECT_EQ(STATUS_NA, 0x05u);
  EXPECT_EQ(STATUS_OCCUPIED, 0x11u);
  EXPECT_EQ(STATUS_DND, 0x13u);
  EXPECT_EQ(STATUS_FFC, 0x20u);
  EXPECT_EQ(STATUS_INVISIBLE, 0x100u);
  EXPECT_EQ(STATUS_OFFLINE, static_cast<std::uint32_t>(-1));
}

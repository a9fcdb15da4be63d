#include "icq/works/text_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/works/status.h"
#include "platform/codepage.h"
#include "support/pkt_hex.h"

using namespace icq;
using testsupport::Hex;
using testsupport::Unhex;

TEST(RtfToPlain, ConvertsRichText) {
  // clang-format off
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
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(RtfToPlain(c.rtf)), Hex(c.expected)) << c.rtf;
  }
}

TEST(RtfToPlain, NotWellFormedTextIsReturnedUnchanged) {
  const char* cases[] = {
      "",
      "hello",
      "{\\rt",
      "{\\RTF1 a}",
      "{\\rtf1 abc",
      "{\\rtf1 abc}}",
      "{\\rtf1 a\\}",
      "{\\rtf1 a\\\\}",  // each "\" sets the escape flag here
      " {\\rtf1 a}",
  };
  for (const char* c : cases) EXPECT_EQ(RtfToPlain(c), c) << c;
}

TEST(RtfToPlain, DeepNestingNeedsNoRecursion) {
  const std::size_t depth = 100000;
  const std::string rtf =
      "{\\rtf1 " + std::string(depth, '{') + "x" + std::string(depth, '}') + "}";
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
      {"D0", ""},  // incomplete sequence dropped
      {"61 E2 82", "61"},
      {"D0 9F D1 80 D0 B8", "CF F0 E8"},  // "При"
      {"D1 91 D0 81", "B8 A8"},           // yo, YO
      {"E2 82 AC", "88"},                 // euro sign
      {"E4 B8 AD", "3F"},                 // not in the code page
      {"F0 9F 98 80 21", "3F 21"},
      {"80 61 BF", "80 61 BF"},  // stray continuation bytes pass unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Utf8ToAnsi(Unhex(c.utf8))), c.ansi) << c.utf8;
}

TEST_F(AnsiCodePageTest, Utf8ToAnsiFollowsTheProcessCodePage) {
  ASSERT_TRUE(platform::SetAnsiCodePage("WINDOWS-1252"));
  EXPECT_EQ(Hex(Utf8ToAnsi(Unhex("63 61 66 C3 A9"))), "63 61 66 E9");
  EXPECT_EQ(Hex(Utf8ToAnsi(Unhex("D0 9F"))), "3F");
  EXPECT_EQ(Hex(Utf8CharToAnsi(Unhex("C3 A9"))), "E9");
}

TEST_F(AnsiCodePageTest, Utf8ToAnsiBrokenSequenceCostsOnlyItsOwnBytes) {
  // A broken sequence is the lead byte and the continuation bytes that could
  // still have completed it; it becomes one "?", and the next byte starts
  // afresh.
  struct Case {
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"D0 41", "3F 41"},
      {"E0 41 42 43", "3F 41 42 43"},
      {"C3 41 42", "3F 41 42"},
      {"E2 82 41", "3F 41"},     // two bytes of three, then ASCII
      {"F0 9F 98 41", "3F 41"},  // three of four
      {"D0 D0 9F", "3F CF"},     // a lead cut by a lead: the second is kept
      {"E2 82 D0 9F 61", "3F CF 61"},
      {"E0 80 41", "3F 80 41"},        // E0 needs A0..BF next: 80 is a stray byte then
      {"ED A0 80 41", "3F A0 80 41"},  // no surrogates
      {"F4 90 80 80", "3F 90 80 80"},  // nothing above U+10FFFF
      {"C0 AF 41", "3F AF 41"},        // overlong leads never start a character
      {"F8 41", "3F 41"},              // nor five- or six-byte ones
      {"FF D1 8F", "3F FF"},
      {"41 E2 82", "41"},  // still dropped when cut by the end
      {"D0 9F F0 9F", "CF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Utf8ToAnsi(Unhex(c.utf8))), c.ansi) << c.utf8;
}

TEST_F(AnsiCodePageTest, Utf8ToAnsiOfMixedPiecesIsThePiecesInTurn) {
  // Random texts made of pieces whose results are known on their own. A
  // broken piece is always followed by a byte that cannot continue it, so
  // it gives its "?" in place, except at the very end, where it is dropped.
  struct Piece {
    const char* utf8;
    const char* ansi;
    bool broken;
  } pieces[] = {
      {"41", "41", false},          {"20", "20", false},       {"D0 9F", "CF", false},
      {"D1 8F", "FF", false},       {"E2 82 AC", "88", false}, {"E4 B8 AD", "3F", false},
      {"F0 9F 98 80", "3F", false}, {"D0", "3F", true},        {"E2 82", "3F", true},
      {"F0 9F 98", "3F", true},     {"E0 A0", "3F", true},     {"C1", "3F", false},
  };
  std::uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < 3000; ++i) {
    std::string text, expected;
    const auto count = next() % 12;
    for (unsigned j = 0; j < count; ++j) {
      const Piece& p = pieces[next() % (sizeof pieces / sizeof pieces[0])];
      text += Unhex(p.utf8);
      if (!(p.broken && j + 1 == count)) expected += Unhex(p.ansi);
    }
    ASSERT_EQ(Hex(Utf8ToAnsi(text)), Hex(expected)) << Hex(text);
  }
}

TEST_F(AnsiCodePageTest, Utf16BeToAnsi) {
  struct Case {
    const char* name;
    const char* utf16;
    const char* ansi;
  } cases[] = {
      {"ASCII", "00 39 00 31 00 31", "39 31 31"},
      {"Cyrillic", "04 1F 04 40 04 38 04 32 04 35 04 42", "CF F0 E8 E2 E5 F2"},
      {"yo and euro", "04 51 20 AC", "B8 88"},
      {"not in the code page", "4E 2D 00 41", "3F 41"},
      {"surrogate pair", "D8 3D DE 00 00 21", "3F 21"},
      {"lone high surrogate", "D8 3D 00 41", "3F 41"},
      {"lone low surrogate", "DE 00 04 1F", "3F CF"},
      {"high surrogate at the end", "00 41 D8 3D", "41 3F"},
      {"odd last byte dropped", "00 41 04", "41"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Utf16BeToAnsi(Unhex(c.utf16))), c.ansi) << c.name;
}

TEST_F(AnsiCodePageTest, AnsiToUtf16Be) {
  struct Case {
    const char* ansi;
    const char* utf16;
  } cases[] = {
      {"", ""},
      {"39 31 31", "00 39 00 31 00 31"},
      {"CF F0 E8 E2 E5 F2", "04 1F 04 40 04 38 04 32 04 35 04 42"},
      {"B8 88 41", "04 51 20 AC 00 41"},
      {"98 41", "00 3F 00 41"},  // the one byte Windows-1251 leaves undefined
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(AnsiToUtf16Be(Unhex(c.ansi))), c.utf16) << c.ansi;
}

TEST_F(AnsiCodePageTest, Utf8CharToAnsi) {
  EXPECT_EQ(Hex(Utf8CharToAnsi(Unhex("D0 9F"))), "CF");
  EXPECT_EQ(Hex(Utf8CharToAnsi(Unhex("D1 8F"))), "FF");
}

TEST(SplitFEPairs, ReadsNameValuePairs) {
  // clang-format off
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
  // clang-format on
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
      {"ip", "x1.2.3.4</ip>", ""},    // no opening tag
      {"ip", "</ip><ip>x</ip>", ""},  // the first closing tag comes first
      {"ip", "<IP>1</IP>", ""},       // case-sensitive
      {"ip", "<ip></ip>", ""},
      {"a", "<a>1</a><a>2</a>", "1"},
      {"a", "<a><a>x</a></a>", "<a>x"},
      {"sms_message", "<sms_message><text>hi</text></sms_message>", "<text>hi</text>"},
      {"", "<>v</>", "v"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XmlTagValue(c.tag, c.text), c.expected) << c.tag << " " << c.text;
}

TEST(NormaliseStatus, FirstMatchingTestWins) {
  struct Case {
    std::uint32_t raw;
    std::uint32_t expected;
  } cases[] = {
      {0x00000000, STATUS_ONLINE},    {0x00000001, STATUS_AWAY},     {0x00000005, STATUS_NA},
      {0x00000004, STATUS_NA},        {0x00000011, STATUS_OCCUPIED}, {0x00000010, STATUS_OCCUPIED},
      {0x00000012, STATUS_OCCUPIED},  {0x00000013, STATUS_DND},      {0x00000020, STATUS_FFC},
      {0x00000100, STATUS_INVISIBLE}, {0x00000101, STATUS_AWAY},     {0x00000120, STATUS_INVISIBLE},
      {0x00000024, STATUS_FFC},       {0x00000015, STATUS_OCCUPIED}, {0x00000002, STATUS_ONLINE},
      {0x10000000, STATUS_ONLINE},    {0x10000013, STATUS_DND},      {0x00020001, STATUS_AWAY},
      {0xFFFFFFFF, STATUS_OFFLINE},   {0xFFFFFFFE, STATUS_OCCUPIED},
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

#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/secure_wipe.h"
#include "platform/tick.h"
#include "support/memory_scan.h"

TEST(CodePage, CyrillicRoundTripThroughWindows1251) {
  const std::string utf8 =
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD1\x91\xD0\x81";  // Привет, ёЁ
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xA8";
  EXPECT_EQ(platform::Utf8ToCodePage(utf8, "WINDOWS-1251"), cp1251);
  EXPECT_EQ(platform::CodePageToUtf8(cp1251, "WINDOWS-1251"), utf8);
}

TEST(CodePage, UnmappableCharacterBecomesQuestionMark) {
  // clang-format off
  struct Case {
    const char* name;
    std::string utf8;
    std::string expected;
  } cases[] = {
      {"euro sign ok", "a\xE2\x82\xAC" "b", "a\x88" "b"},
      {"CJK", "a\xE4\xB8\xAD" "b", "a?b"},
      {"emoji", "\xF0\x9F\x98\x80", "?"},
      {"broken lead byte", "a\xFF" "b", "a?b"},
      {"cut sequence at end", "ab\xD0", "ab?"},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_EQ(platform::Utf8ToCodePage(c.utf8, "WINDOWS-1251"), c.expected) << c.name;
}

TEST(CodePage, AsciiTextIsConvertedWhereTheCodePageIsNotAsciiCompatible) {
  // Plain ASCII is copied as it is only between code pages that keep it.
  // clang-format off
  struct Case {
    const char* from;
    const char* to;
    std::string text;
    std::string expected;
  } cases[] = {
      {"WINDOWS-1251", "UTF-8", "command 7", "command 7"},
      {"UTF-8", "WINDOWS-1251", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"UTF-8", "UTF-16BE", "Hi", std::string("\0H\0i", 4)},
      {"UTF-16LE", "UTF-8", std::string("H\0i\0", 4), "Hi"},
      {"IBM037", "UTF-8", "AB", "\xC2\xA0\xC3\xA2"},  // EBCDIC: NBSP, a circumflex
      {"UTF-8", "IBM037", "A", "\xC1"},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_EQ(platform::ConvertCodePage(c.text, c.from, c.to), c.expected) << c.from << " " << c.to;
}

TEST(CodePage, ProcessWideSettingDefaultsTo1251) {
  EXPECT_EQ(platform::AnsiCodePage(), "WINDOWS-1251");
  EXPECT_FALSE(platform::SetAnsiCodePage("NO-SUCH-CODEPAGE"));
  EXPECT_EQ(platform::AnsiCodePage(), "WINDOWS-1251");
  // Each change reaches the conversions at once, also on a thread that has
  // converted before it.
  EXPECT_EQ(platform::Utf8ToAnsiCp("\xC3\xA9"), "?");  // no e-acute in 1251
  ASSERT_TRUE(platform::SetAnsiCodePage("WINDOWS-1252"));
  EXPECT_EQ(platform::Utf8ToAnsiCp("\xC3\xA9"), "\xE9");
  EXPECT_EQ(platform::AnsiCpToUtf8("\xE9"), "\xC3\xA9");
  ASSERT_TRUE(platform::SetAnsiCodePage("WINDOWS-1251"));
  EXPECT_EQ(platform::Utf8ToAnsiCp("\xC3\xA9"), "?");
  EXPECT_EQ(platform::AnsiCpToUtf8("\xE9"), "\xD0\xB9");  // 1251: short i
}

TEST(Tick, AdvancesWithTime) {
  const auto a = platform::GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  const std::uint32_t elapsed = platform::GetTickCount() - a;  // unsigned difference survives wrap
  EXPECT_GE(elapsed, 14u);
  EXPECT_LT(elapsed, 2000u);
}

// Passwords are converted too: the result is the only copy a conversion
// leaves (the scratch buffer is wiped), in either direction.
TEST(CodePage, ConversionLeavesOnlyItsResult) {
  if (memory_scan::kSanitized) GTEST_SKIP() << "sanitizers keep copies of their own";
  // Looked for by the tail, as freeing overwrites the first bytes of a heap block.
  const std::vector<std::uint8_t>& masked = memory_scan::kMaskedSecret;
  const std::vector<std::uint8_t> tail(masked.begin() + 24, masked.end());
  for (const char* codepage : {"WINDOWS-1251", "ISO-8859-1", "KOI8-R"}) {
    SCOPED_TRACE(codepage);
    auto* input = new std::string(masked.size(), '\0');
    for (std::size_t i = 0; i < masked.size(); ++i)
      (*input)[i] = static_cast<char>(masked[i] ^ memory_scan::kMask);
    std::string to = platform::Utf8ToCodePage(*input, codepage);
    std::string back = platform::CodePageToUtf8(to, codepage);
    platform::SecureWipe(*input);
    delete input;
    EXPECT_EQ(memory_scan::CountMasked(getpid(), tail), 2u) << "the two results";
    platform::SecureWipe(to);
    platform::SecureWipe(back);
    EXPECT_EQ(memory_scan::CountMasked(getpid(), tail), 0u);
  }
}

// Threads convert at the same time, each between several code pages in
// turn, and every result is right: no thread uses another's descriptor,
// and each use starts afresh after one that hit an unmappable character.
TEST(CodePage, ConcurrentConversionsBetweenSeveralCodePages) {
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::string koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4";
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (platform::Utf8ToCodePage(utf8, "WINDOWS-1251") != cp1251) ++wrong[t];
        if (platform::Utf8ToCodePage("a\xE4\xB8\xAD"
                                     "b",
                                     "KOI8-R") != "a?b")
          ++wrong[t];
        if (platform::Utf8ToCodePage(utf8, "KOI8-R") != koi8) ++wrong[t];
        if (platform::CodePageToUtf8(koi8, "KOI8-R") != utf8) ++wrong[t];
        if (platform::CodePageToUtf8(cp1251, "WINDOWS-1251") != utf8) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

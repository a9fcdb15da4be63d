// The shared hex helpers: a typo in a table of expected bytes must fail the
// test that holds it, never turn into other bytes.

#include "support/hex.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using testsupport::Hex;
using testsupport::LowerHex;
using testsupport::Unhex;

TEST(Hex, ParsesDigitsOfEitherCaseAcrossBlanksAndLines) {
  EXPECT_EQ(Unhex("2A 02 00 0a\n\tfF\r\n"), std::string("\x2A\x02\x00\x0A\xFF", 5));
  EXPECT_EQ(Unhex("2a0200"), std::string("\x2A\x02\x00", 3));
  EXPECT_EQ(Unhex(""), "");
}

TEST(Hex, RejectsWhatIsNotHex) {
  const char* const bad[] = {
      "2A 0",      // a lone digit at the end
      "2 A 0",     // an odd count spread by blanks
      "2G",        // not a digit
      "0x2A",      // a C prefix
      "2A,02",     // a separator
      "2A-02",     // another separator
      "2A .. 02",  // an ellipsis
  };
  for (const char* text : bad) EXPECT_THROW(Unhex(text), std::invalid_argument) << text;
}

TEST(Hex, WritesBytesAsSpacedPairs) {
  EXPECT_EQ(Hex(std::string("\x2A\x02\x00\xFF", 4)), "2A 02 00 FF");
  EXPECT_EQ(LowerHex(std::string("\x2A\x02\x00\xFF", 4)), "2a 02 00 ff");
  EXPECT_EQ(Hex(std::string()), "");
  EXPECT_EQ(Hex(testsupport::Bytes{0x05, 0xA0}), "05 A0");
}

TEST(Hex, EscapesWhatIsNotPrintableAscii) {
  EXPECT_EQ(testsupport::Escaped(std::string("a\\b\x01\xE9 z", 7)), "a\\x5Cb\\x01\\xE9 z");
}

}  // namespace

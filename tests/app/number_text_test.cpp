/*
 * Checks that StrToInt accepts only leading blanks, an optional sign and decimal digits that fit
 * in 32 bits, and returns nullopt for anything else.
 */
#include "app/number_text.h"

#include <gtest/gtest.h>

namespace {

TEST(NumberText, StrToInt) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"123456789", 123456789},
      {"  42", 42},
      {"+7", 7},
      {"-7", -7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {"42 ", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"UIN_\xc1\xce\xd2\xc0", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app::StrToInt(c.text), c.value);
  }
  // StrToUin of "-1" gives 0xFFFFFFFF, so a negative number wraps to the top of the unsigned range
  // instead of failing.
  EXPECT_EQ(app::StrToUin("-1"), 0xFFFFFFFFu);
}

}  // namespace

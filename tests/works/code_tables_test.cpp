#include "icq/works/code_tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

using namespace icq;

TEST(CodeTables, LookupsGiveTheNameOrEmpty) {
  struct Case {
    const char* table;
    std::function<std::string(unsigned)> lookup;
    unsigned code;
    const char* name;
  };
  const auto country = [](unsigned c) { return CountryName(static_cast<std::uint16_t>(c)); };
  const auto language = [](unsigned c) { return LanguageName(static_cast<std::uint8_t>(c)); };
  const auto occupation = [](unsigned c) { return OccupationName(static_cast<std::uint16_t>(c)); };
  const auto interest = [](unsigned c) { return InterestName(static_cast<std::uint16_t>(c)); };
  const auto past = [](unsigned c) { return PastName(static_cast<std::uint16_t>(c)); };
  const auto affiliation = [](unsigned c) {
    return AffiliationName(static_cast<std::uint16_t>(c));
  };
  const Case cases[] = {
      {"country", country, 1, "USA"},
      {"country", country, 7, "Russia"},
      {"country", country, 9999, "Unknown"},
      {"country", country, 0, ""},
      {"country", country, 2, ""},
      {"country", country, 65535, ""},
      {"country", country, 389, "F.Y.R.O.M. (Former Yugoslav Republic of Macedonia)"},
      {"country", country, 691, "Micronesia, Federated States of"},
      {"country", country, 886, "Taiwan, Republic of China"},
      {"country", country, 2691, "Comoros"},
      {"country", country, 6722, "Norfolk Island"},
      {"country", country, 380, "Ukraine"},
      {"country", country, 375, "Belarus"},
      {"language", language, 1, "Arabic"},
      {"language", language, 38, "Russian"},
      {"language", language, 72, "Belorussian"},
      {"language", language, 255, "Unknown"},
      {"language", language, 73, ""},
      {"language", language, 0, ""},
      {"occupation", occupation, 1, "Academic"},
      {"occupation", occupation, 13, "ICQ - Providing Help"},
      {"occupation", occupation, 17, "Medical/Health"},
      {"occupation", occupation, 0, ""},
      {"occupation", occupation, 18, ""},
      {"occupation", occupation, 65535, ""},
      {"interest", interest, 100, "Art"},
      {"interest", interest, 134, "60's"},
      {"interest", interest, 137, "50's"},
      {"interest", interest, 150, "Home automation"},
      {"interest", interest, 99, ""},
      {"interest", interest, 151, ""},
      {"interest", interest, 0, ""},
      {"past", past, 300, "Elementary School"},
      {"past", past, 306, "Past Organization"},
      {"past", past, 399, "Other"},
      {"past", past, 307, ""},
      {"past", past, 299, ""},
      {"affiliation", affiliation, 200, "Alumni Org."},
      {"affiliation", affiliation, 209, "Nature and Environment Org."},
      {"affiliation", affiliation, 218, "Volunteer Org."},
      {"affiliation", affiliation, 299, "Other"},
      {"affiliation", affiliation, 219, ""},
      {"affiliation", affiliation, 399, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lookup(c.code), c.name) << c.table << " " << c.code;
}

namespace {

template <class Entry, std::size_t N>
void ExpectAscendingUniqueAscii(const Entry (&table)[N], const char* what) {
  for (std::size_t i = 1; i < N; ++i)
    EXPECT_LT(table[i - 1].Code, table[i].Code) << what << " entry " << i;
  for (const auto& e : table) {
    ASSERT_NE(e.Name, nullptr) << what;
    EXPECT_GT(std::string(e.Name).size(), 0u) << what << " " << e.Code;
    for (const char* p = e.Name; *p; ++p)
      EXPECT_TRUE(*p >= 0x20 && *p < 0x7F) << what << " " << e.Code;
  }
}

}  // namespace

TEST(CodeTables, TablesAreInAscendingCodeOrderWithPlainNames) {
  ExpectAscendingUniqueAscii(kCountries, "countries");
  ExpectAscendingUniqueAscii(kLanguages, "languages");
  ExpectAscendingUniqueAscii(kOccupations, "occupations");
  ExpectAscendingUniqueAscii(kInterests, "interests");
  ExpectAscendingUniqueAscii(kPastCategories, "past");
  ExpectAscendingUniqueAscii(kAffiliationCategories, "affiliations");
  EXPECT_EQ(kCountries[242].Code, 9999);
  EXPECT_EQ(kLanguages[72].Code, 255);
  EXPECT_EQ(kLanguages[71].Code, 72);
  // The direct-index tables are contiguous.
  for (std::size_t i = 0; i < 17; ++i) EXPECT_EQ(kOccupations[i].Code, i + 1);
  for (std::size_t i = 0; i < 51; ++i) EXPECT_EQ(kInterests[i].Code, i + 100);
}

TEST(CodeTables, EveryEntryIsFoundByItsLookup) {
  for (const auto& e : kCountries) EXPECT_EQ(CountryName(e.Code), e.Name);
  for (const auto& e : kLanguages) EXPECT_EQ(LanguageName(e.Code), e.Name);
  for (const auto& e : kOccupations) EXPECT_EQ(OccupationName(e.Code), e.Name);
  for (const auto& e : kInterests) EXPECT_EQ(InterestName(e.Code), e.Name);
  for (const auto& e : kPastCategories) EXPECT_EQ(PastName(e.Code), e.Name);
  for (const auto& e : kAffiliationCategories) EXPECT_EQ(AffiliationName(e.Code), e.Name);
  // Codes not in a table give nothing, over the whole 16-bit range.
  std::set<unsigned> countries;
  for (const auto& e : kCountries) countries.insert(e.Code);
  int found = 0;
  for (unsigned c = 0; c <= 0xFFFF; ++c) {
    const bool has = !CountryName(static_cast<std::uint16_t>(c)).empty();
    EXPECT_EQ(has, countries.count(c) == 1) << c;
    found += has;
  }
  EXPECT_EQ(found, 243);
}

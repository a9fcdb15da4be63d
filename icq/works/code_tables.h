#pragma once
// The reference tables that turn the numeric codes of user-information
// replies into names: countries, languages, occupations, interests, past
// (background) categories and affiliation categories.

#include <cstdint>
#include <string>

namespace icq {

struct TCodeEntry16 {
  std::uint16_t Code;
  const char* Name;
};
struct TCodeEntry8 {
  std::uint8_t Code;
  const char* Name;
};

// In ascending code order, every code once.
extern const TCodeEntry16 kCountries[243];             // 1..9999, gaps; 9999 "Unknown"
extern const TCodeEntry8 kLanguages[73];               // 1..72, then 255 "Unknown"
extern const TCodeEntry16 kOccupations[17];            // 1..17, contiguous
extern const TCodeEntry16 kInterests[51];              // 100..150, contiguous
extern const TCodeEntry16 kPastCategories[8];          // 300..306, 399
extern const TCodeEntry16 kAffiliationCategories[20];  // 200..218, 299

// Each gives the name of the code, or the empty text when the table has none.
std::string CountryName(std::uint16_t code);
std::string LanguageName(std::uint8_t code);
std::string OccupationName(std::uint16_t code);
std::string InterestName(std::uint16_t code);
std::string PastName(std::uint16_t code);
std::string AffiliationName(std::uint16_t code);

}  // namespace icq

#include "icq/lang/icq_lang.h"

#include "platform/codepage.h"

namespace icq {

const TErrorTextEntry ErrorTexts[5] = {
    {LANG_EN, ErrorTextEN}, {LANG_RU, ErrorTextRU}, {LANG_HU, ErrorTextHU},
    {LANG_NO, ErrorTextNO}, {LANG_DE, ErrorTextDE},
};

namespace {
// A language value outside the enum (a bad cast or stored setting) falls
// back to English rather than indexing past the table.
int LangIndex(TICQLangType lang) {
  const int i = static_cast<int>(lang);
  return i >= LANG_EN && i <= LANG_DE ? i : LANG_EN;
}
}  // namespace

std::string ICQLanguageText(TICQLangType lang, std::uint32_t id) {
  std::string text;
  ErrorTexts[LangIndex(lang)].Function(id, text);
  return text;
}

const char* ICQLanguageCodePage(TICQLangType lang) {
  switch (LangIndex(lang)) {
    case LANG_RU:
      return "WINDOWS-1251";
    case LANG_HU:
      return "WINDOWS-1250";
    default:
      // English is plain ASCII; Windows-1252 also decodes any 8-bit detail a
      // caller appended to it.
      return "WINDOWS-1252";
  }
}

std::string ErrorTextToUtf8(TICQLangType lang, const std::string& text) {
  return platform::CodePageToUtf8(text, ICQLanguageCodePage(lang));
}

}  // namespace icq

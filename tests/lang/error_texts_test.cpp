/*
 * Checks the language error catalogue: ICQLanguageText returns each message as bytes in its
 * language's Windows code page, ErrorTextToUtf8 turns those bytes back into UTF-8, and the
 * ErrorTexts table, indexed by language value, yields the same bytes through a per-language
 * function. kReadable holds the reference wording in UTF-8, while hand-written byte prefixes pin
 * the stored encoding itself. Further tests cover ids outside the catalogue, language values past
 * the last one, the code page chosen for each language, and ASCII text appended after a stored
 * message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "icq/lang/icq_lang.h"
#include "support/hex.h"

using namespace icq;

namespace {

// The five languages in enum order; DispatchTableIsInLanguageOrder shows ErrorTexts positions 0 to
// 4 follow this same order.
const TICQLangType kAllLangs[] = {LANG_EN, LANG_RU, LANG_HU, LANG_NO, LANG_DE};

using testsupport::Hex;

// Every text as it reads (UTF-8). The stored code-page bytes must decode to
// exactly this.
struct Readable {
  // Which language's catalogue the row is read from.
  TICQLangType lang;
  // Message number, from 1 to 25 in every language.
  std::uint32_t id;
  // Expected wording after conversion from the stored code page to UTF-8.
  const char* utf8;
};
// 25 rows per language, 125 in all; ids 1 to 25 are the whole catalogue, since
// IdsOutsideTheCatalogueAreEmptyInEveryLanguage expects 0 and 26 upward to be empty.
const Readable kReadable[] = {
    // LANG_EN
    {LANG_EN, 1, "Length of incoming packet exceeds maximum supported by protocol"},
    {LANG_EN, 2, "Could not initialize connection through HTTP proxy, please retry"},
    {LANG_EN, 3, "Received malformed packet"},
    {LANG_EN, 4, "Could not add user for sending/receiving files"},
    {LANG_EN, 5, "Received malformed login packet"},
    {LANG_EN, 6, "Bad password"},
    {LANG_EN, 7, "Too often logins"},
    {LANG_EN, 8,
     "Cannot establish direct connection because remote client uses unknown proxy type"},
    {LANG_EN, 9, "Connection timed out"},
    {LANG_EN, 10, "Could not send data"},
    {LANG_EN, 11, "Could not resolve host"},
    {LANG_EN, 12, "Could not connect"},
    {LANG_EN, 13, "Could not receive data"},
    {LANG_EN, 14, "Could not create stream socket"},
    {LANG_EN, 15, "SOCKS4 server cannot connect to remote server"},
    {LANG_EN, 16, "Auth methods are not supported by SOCKS5 server"},
    {LANG_EN, 17, "SOCKS5 server cannot authenticate"},
    {LANG_EN, 18, "SOCKS5 server cannot connect to remote server"},
    {LANG_EN, 19, "Http proxy returned invalid status: "},
    {LANG_EN, 20, "Http proxy buffer overflow"},
    {LANG_EN, 21, "Could not accept incoming client"},
    {LANG_EN, 22, "Could not bind server"},
    {LANG_EN, 23, "Could not listen incoming connections"},
    {LANG_EN, 24, "Could not open database files"},
    {LANG_EN, 25, "Dat version not supported"},
    // LANG_RU
    {LANG_RU, 1, "Размер входящего пакета превышает максимально допустимое значение"},
    {LANG_RU, 2, "Невозможно инициализировать подключение через HTTP прокси, пожалуйста повторите"},
    {LANG_RU, 3, "Получен неверно сформированный сетевой пакет"},
    {LANG_RU, 4, "Невозможно добавить пользователя для посылки/приема файлов"},
    {LANG_RU, 5, "Получен неверно сформированный login пакет"},
    {LANG_RU, 6, "Неверный пароль"},
    {LANG_RU, 7, "Вход в сеть ICQ происходит слишком часто, подождите 10 минут"},
    {LANG_RU, 8,
     "Невозможно установить прямое подключение, т.к. тип прокси пользователя неизвестен"},
    {LANG_RU, 9, "Время подключения истекло"},
    {LANG_RU, 10, "Невозможно отослать информацию"},
    {LANG_RU, 11, "Невозможно получить IP хоста"},
    {LANG_RU, 12, "Невозможно подключиться"},
    {LANG_RU, 13, "Невозможно получить информацию"},
    {LANG_RU, 14, "Невозможно создать сокет"},
    {LANG_RU, 15, "SOCKS4 прокси не может соединиться с удаленным сервером"},
    {LANG_RU, 16, "На SOCKS5 прокси сервере не найдены подходящие методы аторизации"},
    {LANG_RU, 17, "SOCKS5 прокси не может авторизовать пользователя"},
    {LANG_RU, 18, "SOCKS5 прокси не может соединиться с удаленным сервером"},
    {LANG_RU, 19, "HTTP прокси вернула неверный статус: "},
    {LANG_RU, 20, "Переполнение буффера HTTP"},
    {LANG_RU, 21, "Невозможно выполнить функцию Accept"},
    {LANG_RU, 22, "Невозможно запустить сервер"},
    {LANG_RU, 23, "Невозможно установить сокет в статус ожидания соединений"},
    {LANG_RU, 24, "Невозможно открыть базу данных"},
    {LANG_RU, 25, "Версия базы данных не поддерживается"},
    // LANG_HU
    {LANG_HU, 1, "A bejövő csomag hossza túllépi a protokoll által megengedettet"},
    {LANG_HU, 2, "Nem tudok csatlakozni HTTP proxy-n keresztül. Kérem, próbálkozzon újra"},
    {LANG_HU, 3, "Deformált csomag érkezett"},
    {LANG_HU, 4, "Nem tudok felhasználót hozzáadni fájlok küldéséhez/fogadásához"},
    {LANG_HU, 5, "Deformált bejelentkezési csomag érkezett"},
    {LANG_HU, 6, "Hibás jelszó"},
    {LANG_HU, 7, "Túl gyakori bejelentkezések"},
    {LANG_HU, 8,
     "Nem tudok közvetlen kapcsolatot létesíteni, mert a távoli felhasználó ismeretlen proxyt "
     "használ"},
    {LANG_HU, 9, "Időtúllépési hiba, kapcsolódás közben"},
    {LANG_HU, 10, "Nem tudok adatokat küldeni"},
    {LANG_HU, 11, "Nem találom a kiszolgálót"},
    {LANG_HU, 12, "Csatlakozási hiba"},
    {LANG_HU, 13, "Nincs vett adat"},
    {LANG_HU, 14, "A Socket létrehozása sikertelen"},
    {LANG_HU, 15, "A SOCKS4 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz"},
    {LANG_HU, 16, "A hitelesítési eljárást nem támogatja a SOCKS5 kiszolgáló"},
    {LANG_HU, 17, "A SOCKS5 kiszolgáló nem tud hitelesíteni"},
    {LANG_HU, 18, "A SOCKS5 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz"},
    {LANG_HU, 19, "A Http proxy a következő érvénytelen állapotjelzést adta vissza: "},
    {LANG_HU, 20, "A Http proxy puffere túlcsordult"},
    {LANG_HU, 21, "Nem tudom elfogadni a beérkező klienst"},
    {LANG_HU, 22, "Nem tudok csatlakozni a szerverhez"},
    {LANG_HU, 23, "Nem észlelek beérkező csatlakozásokat"},
    {LANG_HU, 24, "Az adatbázis fájlokat nem lehet megnyitni"},
    {LANG_HU, 25, "Érvénytelen Dat verzió"},
    // LANG_NO
    {LANG_NO, 1,
     "Størrelsen på en innkommende datapakke overskrider maksimum størrelse støttet av "
     "protokollen"},
    {LANG_NO, 2, "Kunne ikke initialisere en tilkobling via HTTP proxy, vennligst prøv igjen"},
    {LANG_NO, 3, "Mottok en ødelagt datapakke"},
    {LANG_NO, 4, "Kunne ikke invitere brukeren til å sende/motta filer"},
    {LANG_NO, 5, "Mottok en ødelagt innloggingspakke"},
    {LANG_NO, 6, "Feil passord"},
    {LANG_NO, 7, "Du har logget inn for ofte"},
    {LANG_NO, 8,
     "Kunne ikke opprette direkte tilkobling, fordi mottakeren bruker en ukjent proxy type"},
    {LANG_NO, 9, "Det oppstod et tidsavbrudd"},
    {LANG_NO, 10, "Kunne ikke sende data"},
    {LANG_NO, 11, "Kunne ikke finne serveren"},
    {LANG_NO, 12, "Kunne ikke koble til serveren"},
    {LANG_NO, 13, "Kunne ikke motta data"},
    {LANG_NO, 14, "Kunne ikke opprette en stream socket"},
    {LANG_NO, 15, "SOCKS4 proxyen kunne ikke koble til serveren"},
    {LANG_NO, 16, "Autentiseringsmetodene er ikke støttet av SOCKS5 serveren"},
    {LANG_NO, 17, "SOCKS5 proxyen kunne ikke autentisere deg"},
    {LANG_NO, 18, "SOCKS5 proxyen kunne ikke koble til serveren"},
    {LANG_NO, 19, "Http proxy returnerte ugyldig statuskode: "},
    {LANG_NO, 20, "Http proxy buffer overflow"},
    {LANG_NO, 21, "Kunne ikke akseptere innkomende klient"},
    {LANG_NO, 22, "Kan ikke binde server"},
    {LANG_NO, 23, "Kan ikke vente på innkommende tilkoblinger"},
    {LANG_NO, 24, "Kan ikke åpne databasefiler"},
    {LANG_NO, 25, "Dat versjonen er ikke støttet"},
    // LANG_DE
    {LANG_DE, 1, "Die Länge der eingehenden Packete überschreitet das maximum des Protokolls"},
    {LANG_DE, 2,
     "Verbindung konnte nicht über den Proxy hergestellt werden, bitte nochmal versuchen"},
    {LANG_DE, 3, "Defekte Packete empfangen"},
    {LANG_DE, 4, "User konnte nicht zum senden/empfangen von Datein hinzugefügt werden"},
    {LANG_DE, 5, "Defektes Login-Packet empfangen"},
    {LANG_DE, 6, "Falsches Passwort"},
    {LANG_DE, 7, "Zu oft eingeloggt"},
    {LANG_DE, 8,
     "Direktverbinndung konnte nicht hergestellt werden, Remote Klient verwendet einen unbekannten "
     "Proxy"},
    {LANG_DE, 9, "Verbindungs Time-Out"},
    {LANG_DE, 10, "Daten konnten nicht gesendet werden"},
    {LANG_DE, 11, "Host konnte nicht aufgelöst werden"},
    {LANG_DE, 12, "Verbindung konnte nicht hergestellt werden"},
    {LANG_DE, 13, "Daten konnten nicht empfangen werden"},
    {LANG_DE, 14, "Stream Socket konnte nicht erstellt werden"},
    {LANG_DE, 15, "SOCKS4 Server konnte sich nicht zum Remote Rerver verbinden"},
    {LANG_DE, 16, "Anmeldemethode wird nicht vom SOCKS5 Server unterstüzt"},
    {LANG_DE, 17, "Konnte nicht am SOCKS5 Server anmelden"},
    {LANG_DE, 18, "SOCKS5 Server konnte keine Verbindung zum Remote Server herstellen"},
    {LANG_DE, 19, "Http Proxy gab einen fehlerhaften Status zurück: "},
    {LANG_DE, 20, "Http Proxy Puffer überlauf"},
    {LANG_DE, 21, "Eingehender Client konnte nicht akzeptiert werden"},
    {LANG_DE, 22, "Konnte nicht zum Server verbinden"},
    {LANG_DE, 23, "Konnte keine eingehenden Verbinungen festellen"},
    {LANG_DE, 24, "Konnte Datenbank nicht öffnen"},
    {LANG_DE, 25, "Datenbankversion nicht unterstüzt"},
};

}  // namespace

TEST(ErrorCatalogue, EveryTextDecodesFromItsCodePageToTheCatalogueWording) {
  for (const auto& c : kReadable) {
    // stored is in the language's code page, not UTF-8, so it is compared only after conversion.
    const std::string stored = ICQLanguageText(c.lang, c.id);
    EXPECT_EQ(ErrorTextToUtf8(c.lang, stored), c.utf8) << "lang " << c.lang << " id " << c.id;
    // The dispatch table gives the very same bytes.
    std::string via_table = "junk";
    // The enum value is used directly as the index into ErrorTexts.
    ErrorTexts[c.lang].Function(c.id, via_table);
    EXPECT_EQ(via_table, stored) << "lang " << c.lang << " id " << c.id;
  }
}

TEST(ErrorCatalogue, TextsAreStoredAsCodePageBytes) {
  // Bytes written by hand from the code page charts.
  struct Case {
    TICQLangType lang;
    std::uint32_t id;
    std::string bytes;  // a prefix of the text, or the whole text
    // When true the entire text must match; otherwise only its first bytes.size() bytes.
    bool whole;
  } cases[] = {
      // "Неверный пароль" in Windows-1251.
      {LANG_RU, 6, "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9\x20\xEF\xE0\xF0\xEE\xEB\xFC", true},
      // "Время подключения истекло": Вр е м я
      {LANG_RU, 9, "\xC2\xF0\xE5\xEC\xFF\x20", false},
      // "SOCKS4 прокси"
      {LANG_RU, 15, "\x53\x4F\x43\x4B\x53\x34\x20\xEF\xF0\xEE\xEA\xF1\xE8", false},
      // "Hibás jelszó" in Windows-1250.
      {LANG_HU, 6, "\x48\x69\x62\xE1\x73\x20\x6A\x65\x6C\x73\x7A\xF3", true},
      // "Időtúllépési": o with double acute is F5 in Windows-1250 (not F5 = õ of 1252).
      {LANG_HU, 9, "\x49\x64\xF5\x74\xFA\x6C\x6C\xE9\x70\xE9\x73\x69", false},
      // "Érvénytelen Dat verzió"
      {LANG_HU, 25,
       "\xC9\x72\x76\xE9\x6E\x79\x74\x65\x6C\x65\x6E\x20\x44\x61\x74\x20\x76\x65\x72\x7A\x69\xF3",
       true},
      // "Størrelsen" in Windows-1252.
      {LANG_NO, 1, "\x53\x74\xF8\x72\x72\x65\x6C\x73\x65\x6E", false},
      // "Kan ikke åpne databasefiler"
      {LANG_NO, 24,
       "\x4B\x61\x6E\x20\x69\x6B\x6B\x65\x20\xE5\x70\x6E\x65\x20\x64\x61\x74\x61\x62\x61\x73\x65"
       "\x66\x69\x6C\x65\x72",
       true},
      // "Die Länge"
      {LANG_DE, 1, "\x44\x69\x65\x20\x4C\xE4\x6E\x67\x65", false},
      // "Http Proxy Puffer überlauf"
      {LANG_DE, 20,
       "\x48\x74\x74\x70\x20\x50\x72\x6F\x78\x79\x20\x50\x75\x66\x66\x65\x72\x20\xFC\x62\x65\x72"
       "\x6C\x61\x75\x66",
       true},
      {LANG_EN, 19, "Http proxy returned invalid status: ", true},
  };
  for (const auto& c : cases) {
    const std::string text = ICQLanguageText(c.lang, c.id);
    // For prefix rows the text is cut to the expected length; a stored text shorter than that
    // stays short and still fails the comparison.
    const std::string got = c.whole ? text : text.substr(0, c.bytes.size());
    // Both sides are compared as hex, so a failure prints byte values rather than raw code-page
    // bytes.
    EXPECT_EQ(Hex(got), Hex(c.bytes)) << "lang " << c.lang << " id " << c.id;
  }
}

TEST(ErrorCatalogue, SingleBytesTheCataloguePromises) {
  // These spot checks go through the EM_ constants rather than numbers, so they also tie those
  // names to catalogue entries.
  EXPECT_NE(ICQLanguageText(LANG_DE, EM_RESOLVE_FAILED).find('\xF6'), std::string::npos);
  // at throws if the text is shorter than three bytes, which fails the test instead of reading
  // past the end.
  EXPECT_EQ(static_cast<unsigned char>(ICQLanguageText(LANG_HU, EM_CONN_TIMEOUT).at(2)), 0xF5);
  EXPECT_NE(ICQLanguageText(LANG_NO, EM_FT_ADD_USER_FAILED).find('\xE5'), std::string::npos);
}

// Message 19 is followed by an appended detail, as ToUtf8KeepsAnAppendedAsciiDetail shows, so its
// last two bytes must be a colon and a blank in every language.
TEST(ErrorCatalogue, StatusTextEndsWithColonAndBlankInEveryLanguage) {
  for (auto lang : kAllLangs) {
    const std::string t = ICQLanguageText(lang, EM_HTTP_BAD_STATUS);
    // Stops the row before substr(size - 2) could be given an out-of-range position on a shorter
    // text.
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t.substr(t.size() - 2), ": ") << "lang " << lang;
  }
}

TEST(ErrorCatalogue, IdsOutsideTheCatalogueAreEmptyInEveryLanguage) {
  // 0 and 26 border the range 1 to 25; the last two are the largest signed and unsigned 32-bit
  // values.
  const std::uint32_t ids[] = {0, 26, 27, 1000, 0x7FFFFFFFu, 0xFFFFFFFFu};
  for (auto lang : kAllLangs) {
    for (auto id : ids) {
      EXPECT_EQ(ICQLanguageText(lang, id), "") << "lang " << lang << " id " << id;
      // The output starts non-empty, so an unknown id must clear it rather than leave it
      // untouched.
      std::string text = "stale";
      ErrorTexts[lang].Function(id, text);
      EXPECT_EQ(text, "") << "lang " << lang << " id " << id;
    }
  }
}

TEST(ErrorCatalogue, DispatchTableIsInLanguageOrder) {
  struct Case {
    TICQLangType lang;
    // Same signature as the per-language functions, so their addresses can be compared directly.
    void (*fn)(std::uint32_t, std::string&);
  } cases[] = {{LANG_EN, ErrorTextEN},
               {LANG_RU, ErrorTextRU},
               {LANG_HU, ErrorTextHU},
               {LANG_NO, ErrorTextNO},
               {LANG_DE, ErrorTextDE}};
  // Positions 0 to 4 must hold the languages in enum order, which is what lets other tests index
  // ErrorTexts by language value.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ErrorTexts[i].Lang, cases[i].lang);
    EXPECT_EQ(ErrorTexts[i].Function, cases[i].fn);
  }
}

TEST(ErrorCatalogue, CodePagePerLanguage) {
  EXPECT_STREQ(ICQLanguageCodePage(LANG_RU), "WINDOWS-1251");
  EXPECT_STREQ(ICQLanguageCodePage(LANG_HU), "WINDOWS-1250");
  EXPECT_STREQ(ICQLanguageCodePage(LANG_NO), "WINDOWS-1252");
  EXPECT_STREQ(ICQLanguageCodePage(LANG_DE), "WINDOWS-1252");
  // English shares Windows-1252 with Norwegian and German.
  EXPECT_STREQ(ICQLanguageCodePage(LANG_EN), "WINDOWS-1252");
}

TEST(ErrorCatalogue, ToUtf8KeepsAnAppendedAsciiDetail) {
  const std::string text = ICQLanguageText(LANG_RU, EM_HTTP_BAD_STATUS) + "HTTP/1.0 403 Forbidden";
  // Only the code-page bytes change; the ASCII detail appended after them passes through
  // unchanged, since Windows-1251 encodes ASCII as itself.
  EXPECT_EQ(ErrorTextToUtf8(LANG_RU, text),
            "HTTP \xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8 "             // прокси
            "\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD1\x83\xD0\xBB\xD0\xB0 "          // вернула
            "\xD0\xBD\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD1\x8B\xD0\xB9 "  // неверный
            "\xD1\x81\xD1\x82\xD0\xB0\xD1\x82\xD1\x83\xD1\x81: HTTP/1.0 403 Forbidden");  // статус
}

TEST(ErrorCatalogue, LanguageOutOfRangeFallsBackToEnglish) {
  // 5..7 are representable in the enum's storage but name no language.
  EXPECT_EQ(ICQLanguageText(static_cast<TICQLangType>(5), EM_BAD_PASSWORD), "Bad password");
  // Both 5 and 7 give the English text.
  EXPECT_EQ(ICQLanguageText(static_cast<TICQLangType>(7), EM_BAD_PASSWORD), "Bad password");
  // The code-page lookup falls back the same way, to the page English uses.
  EXPECT_STREQ(ICQLanguageCodePage(static_cast<TICQLangType>(6)), "WINDOWS-1252");
}

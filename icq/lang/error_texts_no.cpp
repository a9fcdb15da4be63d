// Norwegian error texts, stored as Windows-1252 bytes.
// The comment above an escaped entry shows how it reads.

#include "icq/lang/error_text_table.h"
#include "icq/lang/icq_lang.h"

namespace icq {
namespace {

// Entry i is the text of id i + 1.
// clang-format off
constexpr TErrorTextTable kTexts = {
    // 1: Størrelsen på en innkommende datapakke overskrider maksimum størrelse støttet av protokollen
    "St\xF8rrelsen p\xE5 en innkommende datapakke overskrider maksimum st\xF8rrelse st\xF8ttet av protokollen",
    // 2: Kunne ikke initialisere en tilkobling via HTTP proxy, vennligst prøv igjen
    "Kunne ikke initialisere en tilkobling via HTTP proxy, vennligst pr\xF8v igjen",
    // 3: Mottok en ødelagt datapakke
    "Mottok en \xF8" "delagt datapakke",
    // 4: Kunne ikke invitere brukeren til å sende/motta filer
    "Kunne ikke invitere brukeren til \xE5 sende/motta filer",
    // 5: Mottok en ødelagt innloggingspakke
    "Mottok en \xF8" "delagt innloggingspakke",
    /* 6 */ "Feil passord",
    /* 7 */ "Du har logget inn for ofte",
    /* 8 */ "Kunne ikke opprette direkte tilkobling, fordi mottakeren bruker en ukjent proxy type",
    /* 9 */ "Det oppstod et tidsavbrudd",
    /* 10 */ "Kunne ikke sende data",
    /* 11 */ "Kunne ikke finne serveren",
    /* 12 */ "Kunne ikke koble til serveren",
    /* 13 */ "Kunne ikke motta data",
    /* 14 */ "Kunne ikke opprette en stream socket",
    /* 15 */ "SOCKS4 proxyen kunne ikke koble til serveren",
    // 16: Autentiseringsmetodene er ikke støttet av SOCKS5 serveren
    "Autentiseringsmetodene er ikke st\xF8ttet av SOCKS5 serveren",
    /* 17 */ "SOCKS5 proxyen kunne ikke autentisere deg",
    /* 18 */ "SOCKS5 proxyen kunne ikke koble til serveren",
    /* 19 */ "Http proxy returnerte ugyldig statuskode: ",
    /* 20 */ "Http proxy buffer overflow",
    /* 21 */ "Kunne ikke akseptere innkomende klient",
    /* 22 */ "Kan ikke binde server",
    // 23: Kan ikke vente på innkommende tilkoblinger
    "Kan ikke vente p\xE5 innkommende tilkoblinger",
    // 24: Kan ikke åpne databasefiler
    "Kan ikke \xE5pne databasefiler",
    // 25: Dat versjonen er ikke støttet
    "Dat versjonen er ikke st\xF8ttet",
};
// clang-format on

}  // namespace

void ErrorTextNO(std::uint32_t id, std::string& text) {
  // Ids without a text of their own go to the English function, which
  // yields the empty text for them.
  if (!PickErrorText(kTexts, id, text)) ErrorTexts[LANG_EN].Function(id, text);
}

}  // namespace icq

// German error texts, stored as Windows-1252 bytes.
// The comment above an escaped entry shows how it reads.

#include "icq/lang/error_text_table.h"
#include "icq/lang/icq_lang.h"

namespace icq {
namespace {

// Entry i is the text of id i + 1.
// clang-format off
constexpr TErrorTextTable kTexts = {
    // 1: Die Länge der eingehenden Packete überschreitet das maximum des Protokolls
    "Die L\xE4nge der eingehenden Packete \xFC" "berschreitet das maximum des Protokolls",
    // 2: Verbindung konnte nicht über den Proxy hergestellt werden, bitte nochmal versuchen
    "Verbindung konnte nicht \xFC" "ber den Proxy hergestellt werden, bitte nochmal versuchen",
    /* 3 */ "Defekte Packete empfangen",
    // 4: User konnte nicht zum senden/empfangen von Datein hinzugefügt werden
    "User konnte nicht zum senden/empfangen von Datein hinzugef\xFCgt werden",
    /* 5 */ "Defektes Login-Packet empfangen",
    /* 6 */ "Falsches Passwort",
    /* 7 */ "Zu oft eingeloggt",
    /* 8 */ "Direktverbinndung konnte nicht hergestellt werden, Remote Klient verwendet einen unbekannten Proxy",
    /* 9 */ "Verbindungs Time-Out",
    /* 10 */ "Daten konnten nicht gesendet werden",
    // 11: Host konnte nicht aufgelöst werden
    "Host konnte nicht aufgel\xF6st werden",
    /* 12 */ "Verbindung konnte nicht hergestellt werden",
    /* 13 */ "Daten konnten nicht empfangen werden",
    /* 14 */ "Stream Socket konnte nicht erstellt werden",
    /* 15 */ "SOCKS4 Server konnte sich nicht zum Remote Rerver verbinden",
    // 16: Anmeldemethode wird nicht vom SOCKS5 Server unterstüzt
    "Anmeldemethode wird nicht vom SOCKS5 Server unterst\xFCzt",
    /* 17 */ "Konnte nicht am SOCKS5 Server anmelden",
    /* 18 */ "SOCKS5 Server konnte keine Verbindung zum Remote Server herstellen",
    // 19: Http Proxy gab einen fehlerhaften Status zurück: 
    "Http Proxy gab einen fehlerhaften Status zur\xFC" "ck: ",
    // 20: Http Proxy Puffer überlauf
    "Http Proxy Puffer \xFC" "berlauf",
    /* 21 */ "Eingehender Client konnte nicht akzeptiert werden",
    /* 22 */ "Konnte nicht zum Server verbinden",
    /* 23 */ "Konnte keine eingehenden Verbinungen festellen",
    // 24: Konnte Datenbank nicht öffnen
    "Konnte Datenbank nicht \xF6" "ffnen",
    // 25: Datenbankversion nicht unterstüzt
    "Datenbankversion nicht unterst\xFCzt",
};
// clang-format on

}  // namespace

void ErrorTextDE(std::uint32_t id, std::string& text) {
  // Ids without a text of their own go to the English function, which
  // yields the empty text for them.
  if (!PickErrorText(kTexts, id, text)) ErrorTexts[LANG_EN].Function(id, text);
}

}  // namespace icq

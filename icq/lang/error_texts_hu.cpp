// Hungarian error texts, stored as Windows-1250 bytes.
// The comment above an escaped entry shows how it reads.

#include "icq/lang/error_text_table.h"
#include "icq/lang/icq_lang.h"

namespace icq {
namespace {

// Entry i is the text of id i + 1.
// clang-format off
constexpr TErrorTextTable kTexts = {
    // 1: A bejövő csomag hossza túllépi a protokoll által megengedettet
    "A bej\xF6v\xF5 csomag hossza t\xFAll\xE9pi a protokoll \xE1ltal megengedettet",
    // 2: Nem tudok csatlakozni HTTP proxy-n keresztül. Kérem, próbálkozzon újra
    "Nem tudok csatlakozni HTTP proxy-n kereszt\xFCl. K\xE9rem, pr\xF3" "b\xE1lkozzon \xFAjra",
    // 3: Deformált csomag érkezett
    "Deform\xE1lt csomag \xE9rkezett",
    // 4: Nem tudok felhasználót hozzáadni fájlok küldéséhez/fogadásához
    "Nem tudok felhaszn\xE1l\xF3t hozz\xE1" "adni f\xE1jlok k\xFCld\xE9s\xE9hez/fogad\xE1s\xE1hoz",
    // 5: Deformált bejelentkezési csomag érkezett
    "Deform\xE1lt bejelentkez\xE9si csomag \xE9rkezett",
    // 6: Hibás jelszó
    "Hib\xE1s jelsz\xF3",
    // 7: Túl gyakori bejelentkezések
    "T\xFAl gyakori bejelentkez\xE9sek",
    // 8: Nem tudok közvetlen kapcsolatot létesíteni, mert a távoli felhasználó ismeretlen proxyt használ
    "Nem tudok k\xF6zvetlen kapcsolatot l\xE9tes\xEDteni, mert a t\xE1voli felhaszn\xE1l\xF3 ismeretlen proxyt haszn\xE1l",
    // 9: Időtúllépési hiba, kapcsolódás közben
    "Id\xF5t\xFAll\xE9p\xE9si hiba, kapcsol\xF3" "d\xE1s k\xF6zben",
    // 10: Nem tudok adatokat küldeni
    "Nem tudok adatokat k\xFCldeni",
    // 11: Nem találom a kiszolgálót
    "Nem tal\xE1lom a kiszolg\xE1l\xF3t",
    // 12: Csatlakozási hiba
    "Csatlakoz\xE1si hiba",
    /* 13 */ "Nincs vett adat",
    // 14: A Socket létrehozása sikertelen
    "A Socket l\xE9trehoz\xE1sa sikertelen",
    // 15: A SOCKS4 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz
    "A SOCKS4 kiszolg\xE1l\xF3 nem tud csatlakozni a t\xE1voli kiszolg\xE1l\xF3hoz",
    // 16: A hitelesítési eljárást nem támogatja a SOCKS5 kiszolgáló
    "A hiteles\xEDt\xE9si elj\xE1r\xE1st nem t\xE1mogatja a SOCKS5 kiszolg\xE1l\xF3",
    // 17: A SOCKS5 kiszolgáló nem tud hitelesíteni
    "A SOCKS5 kiszolg\xE1l\xF3 nem tud hiteles\xEDteni",
    // 18: A SOCKS5 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz
    "A SOCKS5 kiszolg\xE1l\xF3 nem tud csatlakozni a t\xE1voli kiszolg\xE1l\xF3hoz",
    // 19: A Http proxy a következő érvénytelen állapotjelzést adta vissza: 
    "A Http proxy a k\xF6vetkez\xF5 \xE9rv\xE9nytelen \xE1llapotjelz\xE9st adta vissza: ",
    // 20: A Http proxy puffere túlcsordult
    "A Http proxy puffere t\xFAlcsordult",
    // 21: Nem tudom elfogadni a beérkező klienst
    "Nem tudom elfogadni a be\xE9rkez\xF5 klienst",
    /* 22 */ "Nem tudok csatlakozni a szerverhez",
    // 23: Nem észlelek beérkező csatlakozásokat
    "Nem \xE9szlelek be\xE9rkez\xF5 csatlakoz\xE1sokat",
    // 24: Az adatbázis fájlokat nem lehet megnyitni
    "Az adatb\xE1zis f\xE1jlokat nem lehet megnyitni",
    // 25: Érvénytelen Dat verzió
    "\xC9rv\xE9nytelen Dat verzi\xF3",
};
// clang-format on

}  // namespace

void ErrorTextHU(std::uint32_t id, std::string& text) {
  // Ids without a text of their own go to the English function, which
  // yields the empty text for them.
  if (!PickErrorText(kTexts, id, text)) ErrorTexts[LANG_EN].Function(id, text);
}

}  // namespace icq

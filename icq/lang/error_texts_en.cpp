// English error texts (plain ASCII); also the fallback of the other languages.

#include "icq/lang/error_text_table.h"
#include "icq/lang/icq_lang.h"

namespace icq {
namespace {

// Entry i is the text of id i + 1.
constexpr TErrorTextTable kTexts = {
    /* 1 */ "Length of incoming packet exceeds maximum supported by protocol",
    /* 2 */ "Could not initialize connection through HTTP proxy, please retry",
    /* 3 */ "Received malformed packet",
    /* 4 */ "Could not add user for sending/receiving files",
    /* 5 */ "Received malformed login packet",
    /* 6 */ "Bad password",
    /* 7 */ "Too often logins",
    /* 8 */ "Cannot establish direct connection because remote client uses unknown proxy type",
    /* 9 */ "Connection timed out",
    /* 10 */ "Could not send data",
    /* 11 */ "Could not resolve host",
    /* 12 */ "Could not connect",
    /* 13 */ "Could not receive data",
    /* 14 */ "Could not create stream socket",
    /* 15 */ "SOCKS4 server cannot connect to remote server",
    /* 16 */ "Auth methods are not supported by SOCKS5 server",
    /* 17 */ "SOCKS5 server cannot authenticate",
    /* 18 */ "SOCKS5 server cannot connect to remote server",
    /* 19 */ "Http proxy returned invalid status: ",
    /* 20 */ "Http proxy buffer overflow",
    /* 21 */ "Could not accept incoming client",
    /* 22 */ "Could not bind server",
    /* 23 */ "Could not listen incoming connections",
    /* 24 */ "Could not open database files",
    /* 25 */ "Dat version not supported",
};

}  // namespace

// Entry id - 1 of the table: id 6 gives "Bad password", id 1 the first entry.
void ErrorTextEN(std::uint32_t id, std::string& text) {
  // PickErrorText leaves text untouched when it fails, so it is cleared here; the German,
  // Hungarian and Norwegian functions fall back to this one, so an id outside 1..25 yields the
  // empty text in them too.
  if (!PickErrorText(kTexts, id, text)) text.clear();
}

}  // namespace icq

#pragma once
// The error catalogue: 25 texts in five languages, each stored as bytes in
// its language's Windows code page (English ASCII, Russian Windows-1251,
// Hungarian Windows-1250, Norwegian and German Windows-1252).

#include <cstdint>
#include <string>

namespace icq {

enum TICQLangType { LANG_EN = 0, LANG_RU, LANG_HU, LANG_NO, LANG_DE };

enum : std::uint32_t {
  EM_PKT_TOO_LONG = 1,
  EM_HTTP_INIT_FAILED,
  EM_MALFORMED_PKT,
  EM_FT_ADD_USER_FAILED,
  EM_MALFORMED_LOGIN_PKT,
  EM_BAD_PASSWORD,
  EM_LOGIN_TOO_OFTEN,
  EM_DC_PROXY_TYPE,
  EM_CONN_TIMEOUT,
  EM_SEND_FAILED,
  EM_RESOLVE_FAILED,
  EM_CONNECT_FAILED,
  EM_RECV_FAILED,
  EM_SOCKET_FAILED,
  EM_SOCKS4_CONNECT_FAILED,
  EM_SOCKS5_NO_AUTH_METHOD,
  EM_SOCKS5_AUTH_FAILED,
  EM_SOCKS5_CONNECT_FAILED,
  EM_HTTP_BAD_STATUS,
  EM_HTTP_BUFFER_OVERFLOW,
  EM_ACCEPT_FAILED,
  EM_BIND_FAILED,
  EM_LISTEN_FAILED,
  EM_DB_OPEN_FAILED,
  EM_DB_VERSION,
};

// The five text functions: the text of `id` in that language (code-page
// bytes), or the empty text for an id outside 1..25.
void ErrorTextEN(std::uint32_t id, std::string& text);
void ErrorTextRU(std::uint32_t id, std::string& text);
void ErrorTextHU(std::uint32_t id, std::string& text);
void ErrorTextNO(std::uint32_t id, std::string& text);
void ErrorTextDE(std::uint32_t id, std::string& text);

struct TErrorTextEntry {
  TICQLangType Lang;
  void (*Function)(std::uint32_t id, std::string& text);
};
extern const TErrorTextEntry ErrorTexts[5];

// ErrorTexts[lang].Function(id) as a value: what every layer calls.
std::string ICQLanguageText(TICQLangType lang, std::uint32_t id);
// The code page a language's texts are stored in ("WINDOWS-1251", ...).
const char* ICQLanguageCodePage(TICQLangType lang);
// A catalogue text (possibly with an ASCII detail appended) as UTF-8, for
// display and logs.
std::string ErrorTextToUtf8(TICQLangType lang, const std::string& text);

}  // namespace icq

#pragma once
// The numbers of the ICQ flavour of OSCAR, in one place: FLAP channels,
// SNAC (family, subtype) pairs, the TLV types more than one file uses,
// message types, meta request and reply types, and capability
// identifiers. Numbers that only one file reads stay there, named.

#include <array>
#include <cstdint>
#include <string_view>

namespace icq {

// --- FLAP ------------------------------------------------------------------

inline constexpr std::uint8_t FLAP_MARKER = 0x2A;  // '*', the first byte of every frame

enum class TFlapChannel : std::uint8_t {
  kLogin = 1,  // hello, password and cookie login, registration hello, sign-off
  kSnac = 2,   // SNAC commands
  kClose = 4,  // the login server's reply; the server ending the session
};

// --- SNAC families ------------------------------------------------------------

inline constexpr std::uint16_t FAMILY_GENERIC = 0x0001;       // service: families, rates, status
inline constexpr std::uint16_t FAMILY_LOCATION = 0x0002;      // own capabilities
inline constexpr std::uint16_t FAMILY_BUDDY = 0x0003;         // contact list and presence
inline constexpr std::uint16_t FAMILY_ICBM = 0x0004;          // messages and acknowledgements
inline constexpr std::uint16_t FAMILY_INVITATION = 0x0006;    // announced at login only
inline constexpr std::uint16_t FAMILY_PRIVACY = 0x0009;       // visible and invisible lists
inline constexpr std::uint16_t FAMILY_USER_LOOKUP = 0x000A;   // announced at login only
inline constexpr std::uint16_t FAMILY_STATS = 0x000B;         // announced at login only
inline constexpr std::uint16_t FAMILY_SSI = 0x0013;           // the stored list, authorisation
inline constexpr std::uint16_t FAMILY_META = 0x0015;          // ICQ meta requests and replies
inline constexpr std::uint16_t FAMILY_REGISTRATION = 0x0017;  // new accounts

// --- SNAC commands ------------------------------------------------------------

struct TSnacId {
  std::uint16_t Family;
  std::uint16_t SubType;
  friend constexpr bool operator==(TSnacId, TSnacId) = default;
};

// clang-format off
// Sent by the client.
inline constexpr TSnacId SNAC_CLIENT_READY{FAMILY_GENERIC, 0x0002};              // login finished
inline constexpr TSnacId SNAC_RATE_INFO_REQUEST{FAMILY_GENERIC, 0x0006};         // asks for rates
inline constexpr TSnacId SNAC_RATE_ACK{FAMILY_GENERIC, 0x0008};                  // accepts rates
inline constexpr TSnacId SNAC_SELF_INFO_REQUEST{FAMILY_GENERIC, 0x000E};         // own online block
inline constexpr TSnacId SNAC_IDLE_TIME{FAMILY_GENERIC, 0x0011};                 // seconds idle
inline constexpr TSnacId SNAC_FAMILY_VERSIONS{FAMILY_GENERIC, 0x0017};           // versions spoken
inline constexpr TSnacId SNAC_SET_STATUS{FAMILY_GENERIC, 0x001E};                // status, DC block
inline constexpr TSnacId SNAC_LOCATION_RIGHTS_REQUEST{FAMILY_LOCATION, 0x0002};  // location limits
inline constexpr TSnacId SNAC_CAPABILITIES{FAMILY_LOCATION, 0x0004};             // own capabilities
inline constexpr TSnacId SNAC_BUDDY_RIGHTS_REQUEST{FAMILY_BUDDY, 0x0002};        // list limits
inline constexpr TSnacId SNAC_CONTACT_LIST{FAMILY_BUDDY, 0x0004};                // UINs to watch
inline constexpr TSnacId SNAC_ICBM_PARAMS{FAMILY_ICBM, 0x0002};                  // message limits
inline constexpr TSnacId SNAC_ICBM_PARAMS_REQUEST{FAMILY_ICBM, 0x0004};          // asks for them
inline constexpr TSnacId SNAC_SEND_MESSAGE{FAMILY_ICBM, 0x0006};                 // outgoing message
inline constexpr TSnacId SNAC_PRIVACY_RIGHTS_REQUEST{FAMILY_PRIVACY, 0x0002};    // privacy limits
inline constexpr TSnacId SNAC_VISIBLE_LIST{FAMILY_PRIVACY, 0x0005};              // when invisible
inline constexpr TSnacId SNAC_INVISIBLE_LIST{FAMILY_PRIVACY, 0x0007};            // otherwise
inline constexpr TSnacId SNAC_META_REQUEST{FAMILY_META, 0x0002};                 // a meta type
inline constexpr TSnacId SNAC_REGISTRATION_REQUEST{FAMILY_REGISTRATION, 0x0004}; // new account

// Sent by the server.
inline constexpr TSnacId SNAC_FAMILIES{FAMILY_GENERIC, 0x0003};                  // families offered
inline constexpr TSnacId SNAC_RATE_INFO{FAMILY_GENERIC, 0x0007};                 // rate classes
inline constexpr TSnacId SNAC_MOTD{FAMILY_GENERIC, 0x0013};                      // day's message
inline constexpr TSnacId SNAC_FAMILY_VERSIONS_REPLY{FAMILY_GENERIC, 0x0018};     // versions agreed
inline constexpr TSnacId SNAC_PRIVACY_RIGHTS{FAMILY_PRIVACY, 0x0003};            // ends the login
inline constexpr TSnacId SNAC_USER_ONLINE{FAMILY_BUDDY, 0x000B};                 // contact online
inline constexpr TSnacId SNAC_USER_OFFLINE{FAMILY_BUDDY, 0x000C};                // contact offline
inline constexpr TSnacId SNAC_INCOMING_MESSAGE{FAMILY_ICBM, 0x0007};             // a message for us
inline constexpr TSnacId SNAC_SERVER_ACK{FAMILY_ICBM, 0x000C};                   // message accepted
inline constexpr TSnacId SNAC_SERVER_LIST{FAMILY_SSI, 0x0006};                   // the stored list
inline constexpr TSnacId SNAC_SSI_CHANGE_RESPONSE{FAMILY_SSI, 0x000E};           // change result
inline constexpr TSnacId SNAC_AUTH_REQUEST{FAMILY_SSI, 0x0019};                  // asks us to allow
inline constexpr TSnacId SNAC_AUTH_RESPONSE{FAMILY_SSI, 0x001B};                 // allowed or not
inline constexpr TSnacId SNAC_ADDED_YOU{FAMILY_SSI, 0x001C};                     // someone added us
inline constexpr TSnacId SNAC_META_REPLY{FAMILY_META, 0x0003};                   // a reply type
inline constexpr TSnacId SNAC_REGISTRATION_REFUSED{FAMILY_REGISTRATION, 0x0001}; // no new account
inline constexpr TSnacId SNAC_NEW_UIN{FAMILY_REGISTRATION, 0x0005};              // the new UIN

// Both ways: a client's answer to a channel-2 message, relayed by the server.
inline constexpr TSnacId SNAC_CLIENT_ACK{FAMILY_ICBM, 0x000B};
// clang-format on

// --- TLV types that more than one file reads or writes ----------------------

inline constexpr std::uint16_t TLV_SCREEN_NAME = 0x0001;   // the UIN as text, at login
inline constexpr std::uint16_t TLV_META_DATA = 0x0001;     // the LE block of a meta SNAC
inline constexpr std::uint16_t TLV_MESSAGE_DATA = 0x0002;  // channel-1 message fragments
inline constexpr std::uint16_t TLV_COOKIE = 0x0006;        // authorisation cookie
inline constexpr std::uint16_t TLV_STATUS = 0x0006;        // status, in 1/0x1E and 3/0x0B
inline constexpr std::uint16_t TLV_DC_INFO = 0x000C;       // the 37-byte direct-connection block

// --- Message channels (the ICBM channel word) -----------------------------

inline constexpr std::uint16_t MSG_CHANNEL_PLAIN = 0x0001;     // plain text
inline constexpr std::uint16_t MSG_CHANNEL_ADVANCED = 0x0002;  // rendezvous: plug-ins, files, away
inline constexpr std::uint16_t MSG_CHANNEL_TYPED = 0x0004;     // typed: URLs, web pager, SMS

// Character sets of a channel-1 text fragment.
inline constexpr std::uint16_t MSG_CHARSET_ASCII = 0x0000;  // ANSI code page bytes
inline constexpr std::uint16_t MSG_CHARSET_UCS2 = 0x0002;   // UTF-16BE
inline constexpr std::uint16_t MSG_CHARSET_LOCAL = 0x0003;  // ANSI code page bytes

// --- HTTP gateway packet types (BE word after the version) -----------------------

inline constexpr std::uint16_t GATEWAY_HELLO_REPLY = 2;  // session id, session host and port
inline constexpr std::uint16_t GATEWAY_LOGIN = 3;        // client: open the server connection
inline constexpr std::uint16_t GATEWAY_DATA = 5;         // FLAP bytes, either way
inline constexpr std::uint16_t GATEWAY_FAILURE = 7;      // the gateway could not connect

// --- Message types ------------------------------------------------------------
// A type word carries the type in its low byte and the flags in its high byte.

inline constexpr std::uint8_t MTYPE_PLAIN = 0x01;     // plain text
inline constexpr std::uint8_t MTYPE_FILEREQ = 0x03;   // classic file request
inline constexpr std::uint8_t MTYPE_URL = 0x04;       // description, 0xFE, address
inline constexpr std::uint8_t MTYPE_WEBPAGER = 0x0D;  // web pager message
inline constexpr std::uint8_t MTYPE_PLUGIN = 0x1A;    // plug-in message, named inside
// Away-message types have these three bits all set (0xE0 to 0xFF).
inline constexpr std::uint8_t MTYPE_AWAY_BITS = 0xE0;

constexpr bool IsAwayMessageType(std::uint8_t type) {
  return (type & MTYPE_AWAY_BITS) == MTYPE_AWAY_BITS;
}
constexpr std::uint16_t TypeWord(std::uint8_t type, std::uint8_t flags = 0) {
  return static_cast<std::uint16_t>(flags << 8 | type);
}

// --- Meta requests and replies (LE words inside TLV_META_DATA) ----------------

inline constexpr std::uint16_t META_OFFLINE_REQUEST = 0x003C;  // send the stored messages
inline constexpr std::uint16_t META_OFFLINE_DELETE = 0x003E;   // forget them, all read
inline constexpr std::uint16_t META_OFFLINE_MESSAGE = 0x0041;  // one stored message
inline constexpr std::uint16_t META_OFFLINE_DONE = 0x0042;     // no more stored messages
inline constexpr std::uint16_t META_INFO_REPLY = 0x07DA;       // information, searches, SMS

// --- Capabilities ---------------------------------------------------------------
// 16-byte identifiers, compared as byte strings. Each is named after the
// UserCaps bit a presence notice turns it into; the first four are the ones
// this client announces.

using TCapabilityId = std::array<std::uint8_t, 16>;

// {09461344-4C7F-11D1-8222-444553540000}, announced fourth.
inline constexpr TCapabilityId CAP_USERCAPS_1 = {0x09, 0x46, 0x13, 0x44, 0x4C, 0x7F, 0x11, 0xD1,
                                                 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};
// {97B12751-243C-4334-AD22-D6ABF73F1492}, announced second.
inline constexpr TCapabilityId CAP_USERCAPS_2 = {0x97, 0xB1, 0x27, 0x51, 0x24, 0x3C, 0x43, 0x34,
                                                 0xAD, 0x22, 0xD6, 0xAB, 0xF7, 0x3F, 0x14, 0x92};
// {09461349-4C7F-11D1-8222-444553540000}, announced first.
inline constexpr TCapabilityId CAP_USERCAPS_4 = {0x09, 0x46, 0x13, 0x49, 0x4C, 0x7F, 0x11, 0xD1,
                                                 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};
// {2E7A6475-FADF-4DC8-886F-EA3595FDB6DF}, announced third.
inline constexpr TCapabilityId CAP_USERCAPS_8 = {0x2E, 0x7A, 0x64, 0x75, 0xFA, 0xDF, 0x4D, 0xC8,
                                                 0x88, 0x6F, 0xEA, 0x35, 0x95, 0xFD, 0xB6, 0xDF};
// {09461449-4C7F-11D1-8222-445553540000}, recognised only.
inline constexpr TCapabilityId CAP_USERCAPS_16 = {0x09, 0x46, 0x14, 0x49, 0x4C, 0x7F, 0x11, 0xD1,
                                                  0x82, 0x22, 0x44, 0x55, 0x53, 0x54, 0x00, 0x00};

// The text form a channel-2 plain message carries after its colours when
// its text is UTF-8.
inline constexpr std::string_view CAP_UTF8_TEXT = "{0946134E-4C7F-11D1-8222-444553540000}";

}  // namespace icq

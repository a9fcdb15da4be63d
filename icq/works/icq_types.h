#pragma once
// Types shared by every layer of the component.

#include <cstdint>
#include <functional>
#include <string>

namespace icq {

enum TErrorType {
  ERR_SOCKET,
  ERR_INTERNAL,
  ERR_WARNING,
  ERR_PROXY,
  ERR_PROTOCOL,
  ERR_CONNTIMEOUT,
  ERR_LOGIN,
};

enum TProxyType { P_NONE, P_SOCKS4, P_SOCKS5, P_HTTPS, P_HTTP };

enum TInfoType { INFO_GENERAL, INFO_MORE, INFO_ABOUT, INFO_PASSWORD };

// Events are std::function members; empty means unassigned. `Sender` is
// the object the event belongs to, passed as an untyped pointer like the
// original's TObject.
using TObject = void;
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TOnError =
    std::function<void(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg)>;
// Packet trace of a direct connection: the packet with its length prefix.
using TOnParseDirectPkt = std::function<void(
    TObject* Sender, const void* Buffer, std::uint32_t BufLen, bool Incoming, std::uint32_t UIN)>;

}  // namespace icq

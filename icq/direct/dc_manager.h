#pragma once
// The direct connection manager: listens for peers on a port of the port
// range, keeps the peers' direct-connection data from presence notices,
// owns the sessions peers open, drops idle ones, and connects them to the
// component (received packets out through OnDCPacket, replies in through
// SendDirectPacket).
//
// Threads: everything runs on the main thread: the component's calls, the
// accept notification, the sessions' socket notifications and the idle
// timer's tick (marshalled by the thread timer). The lists need no locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "icq/direct/dc_contact.h"
#include "icq/direct/dc_session.h"
#include "icq/sock/tcp_server.h"
#include "icq/works/icq_types.h"
#include "icq/works/pkt_buffer.h"
#include "icq/works/thread_timer.h"

namespace icq {

// Period of the idle check.
inline constexpr std::int32_t DC_CHECK_INTERVAL_MS = 1000;
// A message session silent this long is released (5 minutes 24 seconds).
inline constexpr std::uint32_t DC_IDLE_TIMEOUT_MS = 324000;
// A session that has not finished its handshake this long is released.
inline constexpr std::uint32_t DC_HANDSHAKE_TIMEOUT_MS = 10000;
// Sessions whose peer is not known yet; further connections are closed at once.
inline constexpr std::size_t DC_MAX_UNIDENTIFIED = 32;

using TOnDCPacket = std::function<void(TMySocket* Sender, std::uint32_t UIN, TPktBuffer& Packet,
                                       std::uint16_t Len)>;

class TicqDCM {
 public:
  explicit TicqDCM(std::uint32_t OwnUIN);
  virtual ~TicqDCM();
  TicqDCM(const TicqDCM&) = delete;
  TicqDCM& operator=(const TicqDCM&) = delete;

  virtual void DoError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg);

  // Records or refreshes a peer; a known peer loses its current sessions.
  void AddContact(std::uint32_t UIN, std::uint32_t Cookie, TIPAddress ExternalIP,
                  TIPAddress InternalIP, std::uint16_t Port);
  void RemoveContact(std::uint32_t UIN);
  bool FindContact(std::uint32_t UIN, int& Index) const;
  // Hands Packet to the peer's established message session; false (and
  // nothing sent) without one.
  bool SendDirectPacket(std::uint32_t UIN, const TPktBuffer& Packet);
  // Gives a file-transfer session the peer's port and sequence; no such
  // session exists in this client, so this always returns false.
  bool StartFileSession(std::uint32_t UIN, std::uint16_t Port, std::uint16_t Seq);

  // Used by sessions.
  // Releases the referenced session (closed at once, deleted from the main
  // loop) and clears the reference.
  void FreeSession(TicqBaseDC*& SessionRef);
  void RelayPktParse(TObject* Sender, const void* Buffer, std::uint32_t BufLen, bool Incoming,
                     std::uint32_t UIN);
  void RelayPacket(TMySocket* Sender, std::uint32_t UIN, TPktBuffer& Packet, std::uint16_t Len);
  // The record of a known peer, or null.
  TDCContact* ContactByUIN(std::uint32_t UIN);
  // Releases a session that holds no slot (its peer is not known).
  void FreeUnattached(TicqBaseDC* Session);

  // Event handlers.
  void HandleIncoming(TSrvSocket* Sender, std::unique_ptr<TMySocket> Socket);
  void CheckIdle(TObject* Sender);

  std::unique_ptr<TSrvSocket> Server;
  std::uint16_t ListenPort = 0;
  TProxyType ProxyType = P_NONE;
  std::string ProxyHost;
  std::uint16_t ProxyPort = 0;
  bool ProxyAuth = false;
  std::string ProxyPass;
  std::string ProxyUserID;
  bool ProxyResolve = false;
  TOnError OnDCError;
  TOnParseDirectPkt OnDCPktParse;
  TOnDCPacket OnDCPacket;
  TDCContact OwnInfo;
  bool Destroying = false;
  std::unique_ptr<TTHreadTimer> Timer;
  std::uint32_t OwnUIN = 0;
  // Every live session, in creation order.
  std::vector<std::unique_ptr<TicqBaseDC>> Sessions;
  // Known peers, in the order first added; records never move in memory.
  std::vector<std::unique_ptr<TDCContact>> Contacts;

 private:
  // Takes the session out of Sessions, closes it and deletes it later.
  void Release(TicqBaseDC* session);
  void FreeSlots(TDCContact& contact);
};

// The manager as the component creates it.
class TDirectControl : public TicqDCM {
 public:
  using TicqDCM::TicqDCM;
};

}  // namespace icq

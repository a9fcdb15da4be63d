#pragma once
// One direct TCP connection with a peer: the 16-bit LE length framing, the
// accepting side of the version-8 handshake with its checks, and sending.
// Packets the session does not consume go to the manager (RelayPacket).
//
// Threads: everything runs on the main thread; the socket's thread only
// hands its notifications over (TMySocket). A session is never deleted
// inside one of its own notifications: the manager detaches and closes it
// at once and deletes it later from the main loop.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "icq/direct/dc_contact.h"
#include "icq/sock/tcp_server.h"
#include "icq/works/icq_types.h"
#include "icq/works/pkt_buffer.h"

namespace icq {

class TicqDCM;

// Longest packet a peer may announce; longer ones end the session.
inline constexpr std::uint32_t DC_MAX_PACKET = 8192;

// Fixed English texts of the session's failures (always ERR_INTERNAL).
inline constexpr char DC_TEXT_OVERRUN[] = "Buffer Overrun Error";
inline constexpr char DC_TEXT_VERSION[] =
    "Can not estabilish direct connection due to client using an unsupported protocol version.";
inline constexpr char DC_TEXT_SECURITY[] =
    "Can not estabilish direct connection due to security issues.";
inline constexpr char DC_TEXT_PROXY[] =
    "Can not estabilish direct connection due to client using an unsupported proxy type.";
inline constexpr char DC_TEXT_PACKET[] =
    "Can not estabilish direct connection due to Packet Error.";

class TicqBaseDC {
 public:
  TicqBaseDC();
  virtual ~TicqBaseDC();
  TicqBaseDC(const TicqBaseDC&) = delete;
  TicqBaseDC& operator=(const TicqBaseDC&) = delete;

  virtual void DoError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg);
  virtual bool Connect() = 0;
  virtual void Disconnect() = 0;
  // Queues the length prefix and the first Position bytes of Packet. False
  // (and the session closed) when the socket is not connected.
  virtual bool SendPacket(const TPktBuffer& Packet);
  // The handshake; true when the packet was consumed here.
  virtual bool ProcessPacket(TPktBuffer& Packet, std::uint32_t Len);

  // Takes ownership of the socket (one held before is freed).
  void SetSocket(std::unique_ptr<TMySocket> socket);
  // The socket's data notification: framing, then ProcessPacket/RelayPacket.
  void HandleData(TObject* Sender, int SocketHandle, const void* Buffer, std::uint32_t BufLen);
  // The peer closed, the connect failed, or the session closes itself.
  void HandleClosed(TObject* Sender);
  void HandleConnected(TObject* Sender);

  // Set by the manager when it releases the session; nothing more is done
  // with it, and it is deleted from the main loop.
  bool Released() const { return released_; }
  void MarkReleased() { released_ = true; }
  // The session's own record until the handshake names its peer.
  bool Unidentified() const { return Placeholder != nullptr && Contact == Placeholder.get(); }
  std::uint32_t CreatedTick() const { return created_tick_; }

  TicqDCM* Manager = nullptr;
  std::uint32_t PeerUIN = 0;
  bool Incoming = false;
  // Copies of the manager's proxy settings; no session here connects out.
  TProxyType ProxyType = P_NONE;
  std::string ProxyHost;
  std::uint16_t ProxyPort = 0;
  bool ProxyAuth = false;
  std::string ProxyPass;
  std::string ProxyUserID;
  bool ProxyResolve = false;
  TOnError OnSessionError;
  TOnParseDirectPkt OnSessionPktParse;
  TDCContact* Contact = nullptr;
  // Owned placeholder record (UIN 0), freed with the session or once the
  // peer is known.
  std::unique_ptr<TDCContact> Placeholder;
  std::unique_ptr<TMySocket> Socket;
  // The packet handed to ProcessPacket: the two length bytes, then the
  // packet (at most its first 8192 bytes together).
  TPktBuffer RecvPkt;
  std::uint32_t RecvCount = 0;
  std::uint32_t RecvExpected = 0;
  std::uint32_t OwnUIN = 0;

 protected:
  // Reads the init (0xFF) at Packet's start; true when consumed.
  bool ProcessInit(TPktBuffer& Packet);
  // Drops the rest of a chunk once the session is closed.
  bool Closing() const { return released_; }

 private:
  // Receive area: 8192 bytes of packet plus the two length bytes.
  std::array<std::uint8_t, DC_MAX_PACKET + 2> recv_area_{};
  std::size_t recv_held_ = 0;  // bytes of RecvPkt the last packet filled
  bool released_ = false;
  std::uint32_t created_tick_ = 0;
};

// The message session, the only kind this client creates.
class TicqDCnormal : public TicqBaseDC {
 public:
  TicqDCnormal(std::uint32_t OwnUIN, std::unique_ptr<TMySocket> Socket, bool Incoming);

  bool Connect() override;
  void Disconnect() override;
  bool ProcessPacket(TPktBuffer& Packet, std::uint32_t Len) override;
};

}  // namespace icq

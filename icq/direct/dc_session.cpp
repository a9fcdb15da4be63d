/*
 * Frames one direct peer connection: bytes are gathered behind a 16-bit little-endian length, each
 * complete packet goes to ProcessPacket, and one it does not consume is relayed to the manager
 * with its read position. The base class runs the init handshake: it checks the peer's init, moves
 * an incoming session off its placeholder record onto the contact the init names, and answers with
 * an ack, then an init or init2. After a send, error report or handler call that may release the
 * session, released_ is checked again and the work stops. TicqDCnormal routes socket notifications
 * here and adds the outgoing connect.
 */
#include "icq/direct/dc_session.h"

#include <algorithm>
#include <cstring>

#include "icq/direct/dc_manager.h"
#include "icq/works/peer_packets.h"
#include "platform/tick.h"

namespace icq {

namespace {

constexpr std::uint8_t kPeerLengthSize = 2;
// The init's fields, as offsets from the start of the length prefix.
constexpr std::uint16_t kInitVersionAt = 3;
constexpr std::uint16_t kInitDestinationAt = 7;
constexpr std::uint16_t kInitPortAAt = 13;
constexpr std::uint16_t kInitSenderAt = 17;
constexpr std::uint16_t kInitTypeAt = 29;
constexpr std::uint16_t kInitPortBAt = 30;
constexpr std::uint16_t kInitCookieAt = 34;
// One past the cookie's four bytes (34 + 4); a shorter init is reported as a packet error.
constexpr std::uint16_t kInitEnd = 38;
// Versions older than this are reported but not refused.
constexpr std::uint32_t kOldestVersion = 7;

bool KnownConnectionType(std::uint32_t type) { return type == 1 || type == 2 || type == 4; }

}  // namespace

TicqBaseDC::TicqBaseDC() : created_tick_(platform::GetTickCount()) {}

// The socket's handlers capture this session, so they are cleared before the socket goes and can
// no longer reach it.
TicqBaseDC::~TicqBaseDC() {
  if (Socket) {
    Socket->OnConnect = nullptr;
    Socket->OnDataAvailable = nullptr;
    Socket->OnDisconnect = nullptr;
    Socket->OnConnectError = nullptr;
    Socket->OnSocketError = nullptr;
    Socket->OnDataSent = nullptr;
  }
  // TMySocket never waits for its thread inside the socket's own notification.
  Socket.reset();
}

void TicqBaseDC::DoError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg) {
  if (auto handler = OnSessionError) handler(Sender, ErrorType, ErrorMsg);
}

void TicqBaseDC::SetSocket(std::unique_ptr<TMySocket> socket) {
  if (Socket.get() != socket.get()) Socket = std::move(socket);
}

// A missing or unconnected socket closes the session instead of queueing. The parse hook sees the
// framed bytes, prefix included, with false marking them outgoing.
bool TicqBaseDC::SendPacket(const TPktBuffer& Packet) {
  if (released_) return false;
  if (!Socket || !Socket->Connected()) {
    HandleClosed(Socket.get());
    return false;
  }
  std::uint8_t framed[kPeerLengthSize + PKT_BUFFER_SIZE];
  const std::uint16_t size = std::min<std::uint16_t>(Packet.Position, PKT_BUFFER_SIZE);
  // Little-endian length: a 300-byte packet is prefixed 0x2C, 0x01. The body is capped at
  // PKT_BUFFER_SIZE.
  framed[0] = static_cast<std::uint8_t>(size);
  framed[1] = static_cast<std::uint8_t>(size >> 8);
  std::memcpy(framed + kPeerLengthSize, Packet.Data, size);
  Socket->SendData(framed, kPeerLengthSize);
  Socket->SendData(framed + kPeerLengthSize, size);
  Contact->LastActivity = platform::GetTickCount();
  if (auto handler = OnSessionPktParse)
    handler(this, framed, size + kPeerLengthSize, false, PeerUIN);
  return true;
}

void TicqBaseDC::HandleData(TObject* Sender, int, const void* Buffer, std::uint32_t BufLen) {
  if (released_) return;
  Contact->LastActivity = platform::GetTickCount();
  const auto* bytes = static_cast<const std::uint8_t*>(Buffer);
  // Bytes are taken one at a time, so a chunk may end mid-packet or hold several packets;
  // RecvCount carries over between calls.
  for (std::uint32_t i = 0; i < BufLen; ++i) {
    recv_area_[RecvCount++] = bytes[i];
    // The length is read as soon as its two bytes are in; one over DC_MAX_PACKET ends the session
    // before any body arrives.
    if (RecvCount == kPeerLengthSize) {
      RecvExpected = recv_area_[0] | static_cast<std::uint32_t>(recv_area_[1]) << 8;
      if (RecvExpected > DC_MAX_PACKET) {
        DoError(this, ERR_INTERNAL, DC_TEXT_OVERRUN);
        if (!released_) HandleClosed(Socket.get());
        return;
      }
    }
    // Complete once the body is in: a length of 5 completes at RecvCount 7, and a length of 0
    // hands over just the two prefix bytes.
    if (RecvCount >= kPeerLengthSize && RecvCount == RecvExpected + kPeerLengthSize) {
      const std::uint32_t len = RecvCount;
      // The buffer holds 8192 bytes: a packet of 8191 or 8192 bytes is
      // handed over without its last one or two.
      const std::size_t held = std::min<std::size_t>(len, PKT_BUFFER_SIZE);
      std::memcpy(RecvPkt.Data, recv_area_.data(), held);
      // Nothing of a longer packet before stays behind this one.
      if (recv_held_ > held) std::memset(RecvPkt.Data + held, 0, recv_held_ - held);
      recv_held_ = held;
      RecvPkt.Position = 0;
      RecvExpected = 0;
      const bool consumed = ProcessPacket(RecvPkt, len);
      if (released_) return;
      // The relay gets the position the subclass left, such as Len for a message packet.
      if (!consumed) {
        TicqDCM* manager = Manager;
        manager->RelayPacket(Socket.get(), Contact->UIN, RecvPkt, RecvPkt.Position);
        if (released_) return;
      }
      // Reset only after the packet is handled, so later bytes of the chunk start the next packet.
      RecvCount = 0;
    }
  }
  (void)Sender;
}

// Clears the socket's close and error handlers before disconnecting, so they no longer call into
// this session. The session is freed through the contact slot that points at it; losing the
// message slot also clears Established.
void TicqBaseDC::HandleClosed(TObject*) {
  if (released_) return;
  if (Socket) {
    Socket->OnConnectError = nullptr;
    Socket->OnDisconnect = nullptr;
    Socket->OnSocketError = nullptr;
    Socket->Disconnect();
  }
  TicqDCM* manager = Manager;
  for (int slot = 0; slot < DC_SLOT_COUNT; ++slot) {
    if (Contact->SessionRef[slot] == this) {
      if (slot == DC_SLOT_MESSAGE) Contact->Established = false;
      manager->FreeSession(Contact->SessionRef[slot]);
      return;
    }
  }
  // No slot: its peer never became known. It goes too, with its placeholder.
  manager->FreeUnattached(this);
}

void TicqBaseDC::HandleConnected(TObject*) {
  // Only the outgoing side opens the handshake, by sending its init once the connect has
  // completed.
  if (Incoming || released_) return;
  Contact->LastActivity = platform::GetTickCount();
  TPktBuffer pkt;
  BuildPeerInit(pkt, Contact->Cookie, PeerUIN, OwnUIN, Manager->OwnInfo.Port,
                Manager->OwnInfo.ExternalIP, Manager->OwnInfo.InternalIP, false);
  SendPacket(pkt);
}

bool TicqBaseDC::ProcessPacket(TPktBuffer& Packet, std::uint32_t Len) {
  const std::uint16_t start = Packet.Position;
  if (auto handler = OnSessionPktParse) handler(this, Packet.Data, Len, true, Contact->UIN);
  if (released_) return true;
  ReadIntLE(Packet, 2);
  const std::uint32_t command = ReadIntLE(Packet, 1);
  bool consumed = false;
  if (command == PEER_START_INIT2) {
    consumed = true;
    // The accepting side answers the peer's init2 with its own before the contact counts as
    // established.
    if (Incoming) {
      TPktBuffer pkt;
      BuildPeerInit2(pkt, true);
      SendPacket(pkt);
      if (released_) return true;
    }
    Contact->Established = true;
  } else if (command == PEER_START_INIT) {
    // A packet too short for the fields is the fault the Packet Error text names.
    if (Len < kInitEnd) {
      DoError(this, ERR_INTERNAL, DC_TEXT_PACKET);
      return released_;
    }
    consumed = ProcessInit(Packet);
  }
  // Restored so a subclass reads an unconsumed packet from its start; returning true once released
  // keeps HandleData from relaying it.
  if (!consumed && !released_) Packet.Position = start;
  return consumed || released_;
}

// Fields are read at fixed offsets from the length prefix, all little-endian except the big-endian
// cookie; the port is carried twice and both copies must agree.
bool TicqBaseDC::ProcessInit(TPktBuffer& Packet) {
  Packet.Position = kInitVersionAt;
  const std::uint32_t version = ReadIntLE(Packet, 2);
  Packet.Position = kInitDestinationAt;
  const std::uint32_t destination = ReadIntLE(Packet, 4);
  Packet.Position = kInitPortAAt;
  const std::uint16_t port_a = static_cast<std::uint16_t>(ReadIntLE(Packet, 4));
  Packet.Position = kInitSenderAt;
  const std::uint32_t sender = ReadIntLE(Packet, 4);
  Packet.Position = kInitTypeAt;
  const std::uint32_t type = ReadIntLE(Packet, 1);
  Packet.Position = kInitPortBAt;
  const std::uint16_t port_b = static_cast<std::uint16_t>(ReadIntLE(Packet, 4));
  Packet.Position = kInitCookieAt;
  const std::uint32_t cookie = ReadIntBE(Packet, 4);

  TicqDCM* manager = Manager;
  bool unknown_peer = false;
  // An incoming session learns its peer here: it takes the sender's contact record, evicting any
  // other session from that record's message slot.
  if (Incoming && Unidentified()) {
    if (TDCContact* record = manager->ContactByUIN(sender)) {
      PeerUIN = sender;
      TicqBaseDC*& slot = record->SessionRef[DC_SLOT_MESSAGE];
      if (slot != nullptr && slot != this) manager->FreeSession(slot);
      slot = this;
      // Nothing goes out on the new session before its own handshake ends.
      record->Established = false;
      record->LastActivity = Contact->LastActivity;
      // Contact is switched before the placeholder is freed, so it never points at a freed record,
      // and Unidentified() turns false.
      Contact = record;
      Placeholder.reset();
    } else {
      // Refused below by the security check, since PeerUIN stays 0.
      unknown_peer = true;
    }
  }

  TPktBuffer pkt;
  // The ack goes out before the checks, so even a refused peer receives it.
  BuildPeerInitAck(pkt);
  SendPacket(pkt);
  if (released_) return true;

  if (version < kOldestVersion) {
    DoError(this, ERR_INTERNAL, DC_TEXT_VERSION);
    if (released_) return true;
  }
  // The init must be addressed to OwnUIN, come from the expected peer, carry matching ports and
  // the contact's cookie.
  if (unknown_peer || destination != OwnUIN || sender != PeerUIN || port_a != port_b ||
      cookie != Contact->Cookie) {
    DoError(this, ERR_INTERNAL, DC_TEXT_SECURITY);
    if (!released_) HandleClosed(Socket.get());
    return false;
  }
  if (!KnownConnectionType(type)) {
    DoError(this, ERR_INTERNAL, DC_TEXT_PROXY);
    if (!released_) HandleClosed(Socket.get());
    return false;
  }
  // The incoming side replies with its own init; the outgoing side, whose init went first,
  // finishes with init2.
  if (Incoming) {
    BuildPeerInit(pkt, Contact->Cookie, sender, OwnUIN, manager->OwnInfo.Port,
                  manager->OwnInfo.ExternalIP, manager->OwnInfo.InternalIP, false);
  } else {
    BuildPeerInit2(pkt, false);
  }
  SendPacket(pkt);
  return true;
}

TicqDCnormal::TicqDCnormal(std::uint32_t own_uin, std::unique_ptr<TMySocket> socket,
                           bool incoming) {
  OwnUIN = own_uin;
  SetSocket(std::move(socket));
  Socket->OnConnect = [this](TObject* s) { HandleConnected(s); };
  Socket->OnDataAvailable = [this](TObject* s, int h, const void* b, std::uint32_t n) {
    HandleData(s, h, b, n);
  };
  Socket->OnDisconnect = [this](TObject* s) { HandleClosed(s); };
  Socket->OnConnectError = [this](TObject* s) { HandleClosed(s); };
  Incoming = incoming;
}

bool TicqDCnormal::Connect() {
  // An accepted socket is already connected; only an outgoing session dials the contact's external
  // IP and port.
  if (Incoming) return false;
  Socket->Host = IPToStr(Contact->ExternalIP);
  Socket->Port = Contact->Port;
  Socket->Connect();
  return true;
}

void TicqDCnormal::Disconnect() {
  Socket->Disconnect();
  Contact->Established = false;
}

bool TicqDCnormal::ProcessPacket(TPktBuffer& Packet, std::uint32_t Len) {
  if (TicqBaseDC::ProcessPacket(Packet, Len)) return true;
  const std::uint16_t start = Packet.Position;
  ReadIntLE(Packet, 2);
  const std::uint32_t command = ReadIntLE(Packet, 1);
  // A message packet is marked read to its end, and HandleData passes that position to
  // RelayPacket.
  if (command == PEER_START_MESSAGE) Packet.Position = static_cast<std::uint16_t>(Len);
  (void)start;
  return false;
}

}  // namespace icq

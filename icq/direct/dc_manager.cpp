/*
 * Keeps the known peers and the sessions peers open to this client, all on the main thread. An
 * accepted socket becomes a session with its own placeholder contact and joins Sessions. A
 * once-a-second check releases sessions that miss the handshake timeout and message sessions that
 * stay silent too long. Every release goes through Release, which unhooks the socket's handlers,
 * disconnects it and defers deletion to the main loop; FreeSession also clears the slot that named
 * the session.
 */
#include "icq/direct/dc_manager.h"

#include <algorithm>

#include "platform/main_loop.h"
#include "platform/main_thread_check.h"
#include "platform/tick.h"

namespace icq {

// The port is chosen before the own record and the listener use it, and both own addresses start
// as the local IP.
TicqDCM::TicqDCM(std::uint32_t own_uin) : OwnUIN(own_uin) {
  ListenPort = FindFreePort();
  OwnInfo.UIN = OwnUIN;
  OwnInfo.Port = ListenPort;
  OwnInfo.ExternalIP = GetLocalIP();
  OwnInfo.InternalIP = OwnInfo.ExternalIP;
  OwnInfo.LastActivity = platform::GetTickCount();

  Server = std::make_unique<TSrvSocket>();
  Timer = std::make_unique<TTHreadTimer>();
  Timer->SetInterval(DC_CHECK_INTERVAL_MS);
  Timer->SetOnTimer([this](TObject* s) { CheckIdle(s); });
  Timer->SetEnabled(true);

  Server->OnAccept = [this](TSrvSocket* s, std::unique_ptr<TMySocket> socket) {
    HandleIncoming(s, std::move(socket));
  };
  // A failure to listen is not reported; peers then simply cannot connect.
  Server->StartServer(ListenPort);
}

// The timer goes first, so no idle check can run while sessions and contacts are torn down.
TicqDCM::~TicqDCM() {
  PLATFORM_DCHECK_MAIN_THREAD();
  Timer->SetEnabled(false);
  Timer->SetOnTimer(nullptr);
  Timer.reset();
  // A manager already marked Destroying skips the rest of the teardown.
  if (Destroying) return;
  Destroying = true;
  Server->OnAccept = nullptr;
  // OnAccept is cleared before stopping, so no new session can appear during teardown.
  Server->StopServer();
  Server.reset();
  while (!Contacts.empty()) RemoveContact(Contacts.front()->UIN);
  // Sessions whose peer never became known.
  while (!Sessions.empty()) Release(Sessions.front().get());
}

void TicqDCM::DoError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg) {
  if (auto handler = OnDCError) handler(Sender, ErrorType, ErrorMsg);
}

// Linear search; Index is left untouched when the UIN is not found.
bool TicqDCM::FindContact(std::uint32_t UIN, int& Index) const {
  for (std::size_t i = 0; i < Contacts.size(); ++i) {
    if (Contacts[i]->UIN == UIN) {
      Index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

TDCContact* TicqDCM::ContactByUIN(std::uint32_t UIN) {
  int index = 0;
  return FindContact(UIN, index) ? Contacts[static_cast<std::size_t>(index)].get() : nullptr;
}

// Slots are freed from the last to the first, and each FreeSession clears its slot.
void TicqDCM::FreeSlots(TDCContact& contact) {
  for (int slot = DC_SLOT_COUNT - 1; slot >= 0; --slot)
    if (contact.SessionRef[slot] != nullptr) FreeSession(contact.SessionRef[slot]);
}

void TicqDCM::AddContact(std::uint32_t UIN, std::uint32_t Cookie, TIPAddress ExternalIP,
                         TIPAddress InternalIP, std::uint16_t Port) {
  PLATFORM_DCHECK_MAIN_THREAD();
  // A refresh keeps LastActivity but clears Established, so the peer must handshake again before
  // SendDirectPacket accepts it.
  if (TDCContact* known = ContactByUIN(UIN)) {
    known->Cookie = Cookie;
    known->ExternalIP = ExternalIP;
    known->InternalIP = InternalIP;
    known->Port = Port;
    known->Established = false;
    FreeSlots(*known);
    return;
  }
  auto contact = std::make_unique<TDCContact>();
  contact->UIN = UIN;
  contact->Cookie = Cookie;
  contact->ExternalIP = ExternalIP;
  contact->InternalIP = InternalIP;
  contact->Port = Port;
  contact->LastActivity = platform::GetTickCount();
  Contacts.push_back(std::move(contact));
}

void TicqDCM::RemoveContact(std::uint32_t UIN) {
  PLATFORM_DCHECK_MAIN_THREAD();
  int index = 0;
  if (!FindContact(UIN, index)) return;
  FreeSlots(*Contacts[static_cast<std::size_t>(index)]);
  // FreeSession never touches the contact list, so the index still holds.
  Contacts.erase(Contacts.begin() + index);
}

bool TicqDCM::SendDirectPacket(std::uint32_t UIN, const TPktBuffer& Packet) {
  PLATFORM_DCHECK_MAIN_THREAD();
  TDCContact* contact = ContactByUIN(UIN);
  // Both are needed: a session in slot 1 that has not finished its handshake does not take
  // packets.
  if (contact == nullptr || !contact->Established) return false;
  TicqBaseDC* session = contact->SessionRef[DC_SLOT_MESSAGE];
  if (session == nullptr) return false;
  session->SendPacket(Packet);
  return true;
}

bool TicqDCM::StartFileSession(std::uint32_t UIN, std::uint16_t Port, std::uint16_t Seq) {
  TDCContact* contact = ContactByUIN(UIN);
  (void)Port;
  (void)Seq;
  // Slot 3 would hold a file-transfer session; this client never creates
  // one, so there is nothing to hand the port and sequence to.
  if (contact != nullptr && contact->SessionRef[DC_SLOT_FILE] != nullptr)
    contact->SessionRef[DC_SLOT_FILE]->Connect();
  return false;
}

// A session not in Sessions, such as one already released, is ignored, so releasing twice does
// nothing.
void TicqDCM::Release(TicqBaseDC* session) {
  auto it = std::find_if(Sessions.begin(), Sessions.end(),
                         [session](const auto& s) { return s.get() == session; });
  if (it == Sessions.end()) return;
  std::unique_ptr<TicqBaseDC> owned = std::move(*it);
  Sessions.erase(it);
  // The mark lets CheckIdle skip a session released earlier in the same pass.
  owned->MarkReleased();
  if (owned->Socket) {
    TMySocket& socket = *owned->Socket;
    // With every handler cleared, no later socket event can reach the released session.
    socket.OnConnect = nullptr;
    socket.OnDataAvailable = nullptr;
    socket.OnDisconnect = nullptr;
    socket.OnConnectError = nullptr;
    socket.OnSocketError = nullptr;
    socket.OnDataSent = nullptr;
    // Ends the connection now (what is queued still goes out); no further events.
    socket.EventSocket->Disconnect();
  }
  // Deleted from the main loop: we may be inside one of the session's own
  // notifications, whose code must find the object still there.
  platform::Loop().Post([gone = std::shared_ptr<TicqBaseDC>(std::move(owned))] {});
}

void TicqDCM::FreeSession(TicqBaseDC*& SessionRef) {
  TicqBaseDC* session = SessionRef;
  // The slot is cleared before Release, so it never names a session that is on its way out.
  SessionRef = nullptr;
  if (session != nullptr) Release(session);
}

void TicqDCM::FreeUnattached(TicqBaseDC* Session) { Release(Session); }

void TicqDCM::RelayPktParse(TObject* Sender, const void* Buffer, std::uint32_t BufLen,
                            bool Incoming, std::uint32_t UIN) {
  if (auto handler = OnDCPktParse) handler(Sender, Buffer, BufLen, Incoming, UIN);
}

void TicqDCM::RelayPacket(TMySocket* Sender, std::uint32_t UIN, TPktBuffer& Packet,
                          std::uint16_t Len) {
  if (auto handler = OnDCPacket) handler(Sender, UIN, Packet, Len);
}

void TicqDCM::HandleIncoming(TSrvSocket*, std::unique_ptr<TMySocket> Socket) {
  const auto unidentified = std::count_if(Sessions.begin(), Sessions.end(),
                                          [](const auto& s) { return s->Unidentified(); });
  // Connections that never say who they are must not pile up: past the
  // limit a new one is closed at once.
  if (static_cast<std::size_t>(unidentified) >= DC_MAX_UNIDENTIFIED) return;

  // Below the limit, the socket is handed to a new session.
  auto session = std::make_unique<TicqDCnormal>(OwnUIN, std::move(Socket), true);
  // The placeholder is owned by the session and has UIN 0, standing in for the peer until it names
  // itself.
  session->Placeholder = std::make_unique<TDCContact>();
  session->Placeholder->LastActivity = platform::GetTickCount();
  session->Contact = session->Placeholder.get();
  session->Manager = this;
  session->PeerUIN = 0;
  // Proxy settings are copied at accept time; later changes on the manager do not reach existing
  // sessions.
  session->ProxyType = ProxyType;
  session->ProxyHost = ProxyHost;
  session->ProxyPort = ProxyPort;
  session->ProxyAuth = ProxyAuth;
  session->ProxyPass = ProxyPass;
  session->ProxyUserID = ProxyUserID;
  session->ProxyResolve = ProxyResolve;
  // Errors and packet traces go out through the manager's handlers.
  session->OnSessionError = [this](TObject* s, TErrorType t, const std::string& m) {
    DoError(s, t, m);
  };
  session->OnSessionPktParse = [this](TObject* s, const void* b, std::uint32_t n, bool in,
                                      std::uint32_t uin) { RelayPktParse(s, b, n, in, uin); };
  Sessions.push_back(std::move(session));
}

void TicqDCM::CheckIdle(TObject*) {
  const std::uint32_t now = platform::GetTickCount();
  // Sessions that have not finished their handshake in time, known peer or
  // not (a second-stage init alone marks only the placeholder established).
  std::vector<TicqBaseDC*> late;
  // Unsigned tick differences survive wraparound: created at 0xFFFFF000 and checked at 0x00001000
  // gives 0x2000, which is 8192 ms.
  for (const auto& s : Sessions)
    if ((s->Unidentified() || !s->Contact->Established) &&
        now - s->CreatedTick() >= DC_HANDSHAKE_TIMEOUT_MS)
      late.push_back(s.get());
  // Sessions are collected first because Release erases from Sessions, which would upset the loop
  // above.
  for (TicqBaseDC* s : late) {
    if (s->Released()) continue;
    TDCContact* contact = s->Contact;
    bool in_slot = false;
    // A session that holds a slot of its contact is freed through that slot so the reference is
    // cleared; any other session is released directly.
    for (auto& ref : contact->SessionRef) {
      if (ref == s) {
        FreeSession(ref);
        in_slot = true;
      }
    }
    if (!in_slot) Release(s);
  }

  if (Contacts.empty()) return;
  const std::size_t count = Contacts.size();
  // The second bound keeps the index valid if the list shrinks during the loop.
  for (std::size_t i = 0; i < count && i < Contacts.size(); ++i) {
    TDCContact& contact = *Contacts[i];
    // Strictly greater: a contact last active exactly 324000 ms ago keeps its session, while
    // 324001 ms ago releases it.
    if (contact.SessionRef[DC_SLOT_MESSAGE] != nullptr &&
        now - contact.LastActivity > DC_IDLE_TIMEOUT_MS)
      FreeSession(contact.SessionRef[DC_SLOT_MESSAGE]);
  }
}

}  // namespace icq

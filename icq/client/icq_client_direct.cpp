// Packets that arrive over direct connections, and the component's side of
// the direct connection manager: creating and freeing it, its relays.

#include <algorithm>
#include <cstring>

#include "icq/client/icq_client.h"
#include "icq/client/pkt_read.h"
#include "icq/direct/dc_manager.h"
#include "icq/works/peer_packets.h"
#include "icq/works/text_convert.h"
#include "platform/main_thread_check.h"

namespace icq {

namespace {

constexpr std::uint16_t kPeerTypePlain = 0x0001;
constexpr std::uint16_t kPeerTypePlugin = 0x001A;
// All these bits set: a request for the away message (types 0xE0 to 0xFF
// with flags 0x01 and 0x02).
constexpr std::uint16_t kAwayRequestBits = 0x03E0;
// Where the start byte sits: after the 16-bit length prefix.
constexpr std::uint16_t kPeerStartAt = 2;
constexpr std::size_t kCheckAndCommand = 4;  // check value, skipped
constexpr std::size_t kAfterCommand = 2;
constexpr std::size_t kAfterSequence = 12;
constexpr std::size_t kStatusAndPriority = 4;
// Between the type word and the plug-in name.
constexpr std::size_t kPluginHead = 27;
// Between the plug-in name and its data.
constexpr std::size_t kPluginGap = 19;
constexpr std::size_t kFileNameSkip = 2;
// A peer's answer to a "File" request: the name at 58, the port after it.
constexpr std::uint32_t kAckNameAt = 58;
constexpr std::uint16_t kAckPortTextAt = 81;

}  // namespace

// Clears the three callbacks before the manager is destroyed, so nothing it does while going away
// reaches this component. Login, LogOff and the destructor all call it, and it does nothing when
// no manager exists.
void TICQClient::FreeDirectControl() {
  if (!DirectControl_) return;
  DirectControl_->OnDCError = nullptr;
  DirectControl_->OnDCPacket = nullptr;
  DirectControl_->OnDCPktParse = nullptr;
  DirectControl_.reset();
}

// The manager gets UIN and the proxy settings as they are at this moment. A change to either after
// Login takes effect only when the next Login creates a new manager.
void TICQClient::CreateDirectControl() {
  auto dc = std::make_unique<TDirectControl>(UIN);
  dc->OnDCPktParse = [this](TObject* s, const void* b, std::uint32_t n, bool in, std::uint32_t u) {
    DCPktParse(s, b, n, in, u);
  };
  dc->OnDCPacket = [this](TMySocket* s, std::uint32_t uin, TPktBuffer& pkt, std::uint16_t len) {
    HandleDirectPacket(s, uin, pkt, len);
  };
  dc->OnDCError = [this](TObject* s, TErrorType t, const std::string& m) { HandleError(s, t, m); };
  dc->ProxyType = ProxyType;
  dc->ProxyHost = ProxyHost;
  dc->ProxyPort = ProxyPort;
  dc->ProxyUserID = ProxyUserID;
  dc->ProxyAuth = ProxyAuth;
  dc->ProxyPass = ProxyPass;
  dc->ProxyResolve = ProxyResolve;
  DirectControl_ = std::move(dc);
}

void TICQClient::DCPktParse(TObject*, const void* Buffer, std::uint32_t BufLen, bool Incoming,
                            std::uint32_t FromUIN) {
  if (OnPktDirectParse) OnPktDirectParse(this, Buffer, BufLen, Incoming, FromUIN);
}

// Only connection types 4 and 2 go to the manager; any other type is reported as a warning and the
// contact is dropped.
void TICQClient::OfferDirectContact(const TDirectContactInfo& Contact) {
  if (!DirectControl_) return;
  if (Contact.ConnectionType == 4 || Contact.ConnectionType == 2) {
    std::uint32_t external_ip = 0, internal_ip = 0;
    // The address bytes are copied in their memory order into the integers, with no byte swap.
    std::memcpy(&external_ip, Contact.ExternalIP, 4);
    std::memcpy(&internal_ip, Contact.InternalIP, 4);
    // The text UIN is parsed as 64 bits and cut to 32 for the manager.
    const std::int64_t uin = TextToInt64(Contact.UIN);
    DirectControl_->AddContact(static_cast<std::uint32_t>(uin), Contact.DCCookie, external_ip,
                               internal_ip, Contact.Port);
  } else {
    ReportError(ERR_WARNING, EM_DC_PROXY_TYPE);
  }
}

// Without a manager the acknowledgement is built and then dropped.
void TICQClient::SendDirectAck(std::uint32_t ToUIN, std::uint16_t Seq) {
  TPktBuffer ack;
  BuildPeerAck(ack, Seq);
  if (DirectControl_) DirectControl_->SendDirectPacket(ToUIN, ack);
}

void TICQClient::HandleDirectPacket(TMySocket*, std::uint32_t FromUIN, TPktBuffer& Packet,
                                    std::uint16_t Len) {
  PLATFORM_DCHECK_MAIN_THREAD();
  // Len counts the 2-byte length prefix, so anything shorter holds no peer data at all.
  if (Len < kPeerStartAt) return;
  // A copy of exactly the received bytes, so reads past them give zeros.
  TPktBuffer pkt;
  const std::size_t held = std::min<std::size_t>(Len, PKT_BUFFER_SIZE);
  std::memcpy(pkt.Data, Packet.Data, held);
  // Decryption covers only the bytes after the prefix. A packet that fails to decrypt is dropped
  // without an acknowledgement.
  if (!DecryptPeerPacket(pkt.Data + kPeerStartAt, held - kPeerStartAt, PEER_PROTOCOL_VERSION))
    return;

  pkt.Position = kPeerStartAt;
  // With Position at 2, the start byte is read to 3, and skipping 4 reaches the command at 7.
  // After the command comes a 2-byte skip, the sequence at 11, a 12-byte skip and the type word at
  // 25, ending at 27.
  if (ReadIntLE(pkt, 1) != PEER_START_MESSAGE) return;
  SkipBytes(pkt, kCheckAndCommand);
  const auto command = static_cast<std::uint16_t>(ReadIntLE(pkt, 2));
  SkipBytes(pkt, kAfterCommand);
  const auto seq = static_cast<std::uint16_t>(ReadIntLE(pkt, 2));
  SkipBytes(pkt, kAfterSequence);
  const auto type = static_cast<std::uint16_t>(ReadIntLE(pkt, 2));
  const std::string uin = std::to_string(FromUIN);

  // A "File" answer is recognised by the letters 'F','i' at byte 58. Its port follows a
  // length-prefixed text that starts at 81. Every acknowledgement fires OnDirectPacketAck, whether
  // or not it carries a file answer.
  if (command == PEER_CMD_ACK) {
    if (Len > kAckNameAt + 1 && pkt.Data[kAckNameAt] == 'F' && pkt.Data[kAckNameAt + 1] == 'i') {
      pkt.Position = kAckPortTextAt;
      std::string ignored;
      ReadStr32LE(pkt, ignored);
      const auto port = static_cast<std::uint16_t>(ReadIntBE(pkt, 2));
      if (DirectControl_) DirectControl_->StartFileSession(FromUIN, port, seq);
    }
    if (OnDirectPacketAck) OnDirectPacketAck(this, seq);
    return;
  }
  // A cancel gets no reply; any command other than a message is acknowledged unread.
  if (command == PEER_CMD_CANCEL) return;
  if (command != PEER_CMD_MESSAGE) {
    SendDirectAck(FromUIN, seq);
    return;
  }

  if (type == kPeerTypePlain) {
    // Status and priority are skipped before the zero-terminated text. The event fires before the
    // acknowledgement is sent.
    SkipBytes(pkt, kStatusAndPriority);
    std::string text;
    ReadZStrLE(pkt, text);
    if (ConvertToPlaintext) text = RtfToPlain(text);
    if (OnMessageRecv) OnMessageRecv(this, text, uin);
    SendDirectAck(FromUIN, seq);
    return;
  }
  // The low byte is the message type and the high byte the flags. For example, type 0xE8 with
  // flags 0x03 reads as 0x03E8, and 0x03E8 & 0x03E0 gives 0x03E0, so the peer gets AutoAwayMessage
  // as its reply instead of a plain acknowledgement.
  if ((type & kAwayRequestBits) == kAwayRequestBits) {
    TPktBuffer reply;
    BuildPeerAutoReply(reply, AutoAwayMessage, type, seq);
    if (DirectControl_) DirectControl_->SendDirectPacket(FromUIN, reply);
    return;
  }
  if (type != kPeerTypePlugin) {
    SendDirectAck(FromUIN, seq);
    return;
  }

  // The plug-in name has a 32-bit little-endian length. "Web Page Address" is matched anywhere in
  // the name; the other names must match exactly.
  SkipBytes(pkt, kPluginHead);
  std::string name;
  ReadStr32LE(pkt, name);
  if (name == "Contacts") {
    SkipBytes(pkt, kPluginGap);
    std::string text;
    ReadStr32LE(pkt, text);
    TStringList list;
    SplitFEPairs(text, list);
    if (OnContactListRecv) OnContactListRecv(this, uin, std::move(list));
  } else if (name.find("Web Page Address") != std::string::npos) {
    SkipBytes(pkt, kPluginGap);
    std::string text;
    ReadStr32LE(pkt, text);
    ReportUrl(text, uin);
  } else if (name == "Request For Contacts") {
    SkipBytes(pkt, kPluginGap);
    std::string reason;
    ReadStr32LE(pkt, reason);
    if (OnContactListRequest) OnContactListRequest(this, uin, reason);
  } else if (name == "File") {
    SkipBytes(pkt, kPluginGap);
    TFTRequestRec request;
    request.RequestKind = 0;
    request.UIN = FromUIN;
    ReadStr32LE(pkt, request.Description);
    request.Port = static_cast<std::uint16_t>(ReadIntBE(pkt, 2));
    SkipBytes(pkt, kFileNameSkip);
    // The name length counts the terminating byte. A length of 3 reads 2 characters and skips 1,
    // while 0 leaves FileName empty and skips nothing.
    const std::uint32_t name_length = ReadIntLE(pkt, 2);
    if (name_length > 0) {
      ReadChars(pkt, static_cast<std::int32_t>(name_length - 1), request.FileName);
      SkipBytes(pkt, 1);
    }
    request.FileSize = ReadIntLE(pkt, 4);
    request.MsgSeq = seq;
    if (OnFTRequest) OnFTRequest(this, request);
    return;  // answered by the user, not acknowledged
  }
  // Plug-in names not recognised above are still acknowledged.
  SendDirectAck(FromUIN, seq);
}

}  // namespace icq

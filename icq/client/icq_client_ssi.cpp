// Server-stored list, list change results, authorisation traffic, the
// added-you notice (family 0x13) and the new-UIN reply (SNAC 0x17/5).

#include <string>

#include "icq/client/icq_client.h"
#include "icq/client/message_text.h"
#include "icq/client/pkt_read.h"
#include "icq/works/text_convert.h"

namespace icq {

namespace {

// The server list arrives after a prefix whose first word is 6.
constexpr std::uint16_t kListPrefixLength = 6;
constexpr std::uint16_t kTlvUIN = 0x0001;
constexpr std::uint16_t kTlvNewUIN = 0x0001;

// Item TLVs.
constexpr std::uint16_t kTlvNickname = 0x0131;
constexpr std::uint16_t kTlvExtra = 0x013A;
constexpr std::uint16_t kTlvAwaitingAuth = 0x0066;

// Item types kept in the list; other types are read and dropped.
constexpr std::uint16_t kItemContact = 0;
constexpr std::uint16_t kItemGroup = 1;
constexpr std::uint16_t kItemVisible = 2;
constexpr std::uint16_t kItemInvisible = 3;
constexpr std::uint16_t kItemIgnore = 14;

// Texts of a list item are short strings.
constexpr std::size_t kMaxItemText = 255;

// Result codes of a list change reported as they are; the rest become 10.
constexpr std::uint16_t kChangeOtherError = 10;

constexpr std::size_t kNewUINSkip = 44;

// What the family-0x13 handlers step over ahead of their data: the prefix's
// length word, or the whole 8-byte prefix. The server list reads the prefix
// as a TLV (its length word 6 as the type), which leaves the last 3 prefix
// bytes and the list's version byte.
constexpr std::size_t kPrefixLength = 2;
constexpr std::size_t kWholePrefix = 8;
constexpr std::size_t kListPrefixRest = 4;

std::string Cut(std::string text) {
  if (text.size() > kMaxItemText) text.resize(kMaxItemText);
  return text;
}

// One item; appended to `list` when its type is kept.
void ReadServerListItem(TPktBuffer& pkt, TSrvContactList& list) {
  std::string name;
  ReadStr16(pkt, name);
  name = Cut(std::move(name));
  TSrvContactRec rec;
  rec.GroupID = static_cast<std::uint16_t>(ReadIntBE(pkt, 2));
  rec.ItemID = static_cast<std::uint16_t>(ReadIntBE(pkt, 2));
  rec.ItemType = static_cast<std::uint16_t>(ReadIntBE(pkt, 2));
  std::int32_t remaining = static_cast<std::int32_t>(ReadIntBE(pkt, 2));
  std::string nickname;
  while (remaining > 0) {
    const std::uint32_t type = ReadIntBE(pkt, 2);
    const std::uint32_t length = ReadIntBE(pkt, 2);
    switch (type) {
      case kTlvNickname: {
        std::string value;
        ReadChars(pkt, static_cast<std::int32_t>(length), value);
        nickname = Cut(Utf8ToAnsi(value));
        break;
      }
      case kTlvExtra: {
        std::string value;
        ReadChars(pkt, static_cast<std::int32_t>(length), value);
        rec.Extra = Cut(Utf8ToAnsi(value));
        break;
      }
      case kTlvAwaitingAuth:
        SkipBytes(pkt, length);
        rec.Authorized = false;
        break;
      default:
        SkipBytes(pkt, length);
        break;
    }
    remaining -= static_cast<std::int32_t>(4 + length);
  }
  switch (rec.ItemType) {
    case kItemGroup:
      rec.UIN = rec.GroupID;
      rec.Name = Cut(Utf8ToAnsi(name));
      break;
    case kItemContact:
    case kItemVisible:
    case kItemInvisible:
    case kItemIgnore:
      rec.UIN = UINFromText(name);
      rec.Name = std::move(nickname);
      break;
    default:
      return;
  }
  list.push_back(std::move(rec));
}

}  // namespace

void TICQClient::HandleServerList(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  std::uint16_t prefix;
  SkipTLV(Pkt, prefix);
  if (prefix != kListPrefixLength) return;
  SkipBytes(Pkt, kListPrefixRest);
  const std::uint32_t count = ReadIntBE(Pkt, 2);
  if (count == 0) return;
  TSrvContactList list;
  for (std::uint32_t i = 0; i < count; ++i) ReadServerListItem(Pkt, list);
  // The handler takes the list; without one it goes when this returns.
  if (OnServerListRecv) OnServerListRecv(this, std::move(list));
}

void TICQClient::HandleSSIChangeResponse(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  SkipBytes(Pkt, kPrefixLength);
  std::uint16_t type;
  SkipTLV(Pkt, type);
  auto code = static_cast<std::uint16_t>(ReadIntBE(Pkt, 2));
  switch (code) {
    case 0x0000:
    case 0x0002:
    case 0x0003:
    case 0x000E:
      break;
    default:
      code = kChangeOtherError;
      break;
  }
  if (OnSSLChangeResponse) OnSSLChangeResponse(this, code);
}

void TICQClient::HandleAuthRequest(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  SkipBytes(Pkt, kWholePrefix);
  std::string uin, reason;
  ReadStr8(Pkt, uin);
  ReadStr16(Pkt, reason);
  if (OnAuthRequest) OnAuthRequest(this, uin, Utf8ToAnsi(reason));
}

void TICQClient::HandleAuthResponse(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  SkipBytes(Pkt, kPrefixLength);
  std::uint16_t type;
  SkipTLV(Pkt, type);
  std::string uin, reason;
  ReadStr8(Pkt, uin);
  const bool granted = ReadIntBE(Pkt, 1) == 1;
  ReadStr16(Pkt, reason);
  if (OnAuthResponse) OnAuthResponse(this, uin, granted, reason);
}

void TICQClient::HandleAddedYou(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  SkipBytes(Pkt, kPrefixLength);
  std::uint16_t type;
  SkipTLV(Pkt, type);
  if (type != kTlvUIN) return;
  std::string uin;
  ReadStr8(Pkt, uin);
  if (OnAddedYou) OnAddedYou(this, uin);
}

void TICQClient::HandleNewUINReply(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  if (ReadIntBE(Pkt, 2) != kTlvNewUIN) return;
  SkipBytes(Pkt, kNewUINSkip);
  const std::uint32_t uin = ReadIntLE(Pkt, 4);
  if (OnNewUINRegistered) OnNewUINRegistered(this, Int64ToText(uin));
}

}  // namespace icq

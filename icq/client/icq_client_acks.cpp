// Acknowledgements of messages this account sent: the server's (SNAC
// 4/0x0C) and the receiving client's (SNAC 4/0x0B).

#include <string>

#include "icq/client/icq_client.h"
#include "icq/client/pkt_read.h"

namespace icq {

namespace {

// Accept status values a client acknowledgement reports.
bool IsReportedAcceptStatus(std::uint32_t status) {
  switch (status) {
    case 0x00:
    case 0x04:
    case 0x09:
    case 0x0A:
    case 0x0C:
    case 0x0E:
      return true;
    default:
      return false;
  }
}

// Both acknowledgements start with the 8-byte cookie, then the message
// channel; the client's adds a reason and the extension header up to the
// message type (its layout is the incoming message's).
constexpr std::size_t kCookieHead = 4;
constexpr std::size_t kCookieTail = 2;
constexpr std::size_t kChannelSize = 2;
constexpr std::size_t kReasonSize = 2;
constexpr std::size_t kExtBeforeType = 45;
constexpr std::size_t kFlagsSize = 1;
// The status byte read is the first of two; the priority word follows.
constexpr std::size_t kStatusRestAndPriority = 3;

}  // namespace

void TICQClient::HandleServerAck(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  SkipBytes(Pkt, kCookieHead);
  const auto id = static_cast<std::uint16_t>(ReadIntBE(Pkt, 4) & 0xFFFF);
  SkipBytes(Pkt, kChannelSize);
  std::string uin;
  ReadStr8(Pkt, uin);
  if (OnMsgAck) OnMsgAck(this, uin, id);
}

void TICQClient::HandleClientAck(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  SkipBytes(Pkt, kCookieHead);
  const auto id = static_cast<std::uint16_t>(ReadIntBE(Pkt, 2));
  SkipBytes(Pkt, kCookieTail + kChannelSize);
  std::string uin;
  ReadStr8(Pkt, uin);
  SkipBytes(Pkt, kReasonSize + kExtBeforeType);
  const auto type = static_cast<std::uint8_t>(ReadIntBE(Pkt, 1));
  SkipBytes(Pkt, kFlagsSize);
  const std::uint32_t status = ReadIntBE(Pkt, 1);
  SkipBytes(Pkt, kStatusRestAndPriority);

  if (!IsReportedAcceptStatus(status)) return;
  std::string text;
  if (IsAwayMessageType(type)) {
    ReadZStrLE(Pkt, text);
    if (OnAutoMsgResponse) OnAutoMsgResponse(this, uin, id, type, text);
    return;
  }
  // With status 0 the text is empty and stays unread.
  if (status != 0) ReadZStrLE(Pkt, text);
  if (OnAdvancedMsgAck) OnAdvancedMsgAck(this, uin, id, static_cast<std::uint8_t>(status), text);
}

}  // namespace icq

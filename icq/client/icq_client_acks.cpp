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

constexpr std::uint8_t kAwayTypeBits = 0xE0;

}  // namespace

void TICQClient::HandleServerAck(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  SkipBytes(Pkt, 4);
  const auto id = static_cast<std::uint16_t>(ReadIntBE(Pkt, 4) & 0xFFFF);
  SkipBytes(Pkt, 2);  // channel
  std::string uin;
  ReadStr8(Pkt, uin);
  if (OnMsgAck) OnMsgAck(this, uin, id);
}

void TICQClient::HandleClientAck(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  SkipBytes(Pkt, 4);
  const auto id = static_cast<std::uint16_t>(ReadIntBE(Pkt, 2));
  SkipBytes(Pkt, 2);  // rest of the cookie
  SkipBytes(Pkt, 2);  // channel
  std::string uin;
  ReadStr8(Pkt, uin);
  SkipBytes(Pkt, 2);   // reason
  SkipBytes(Pkt, 45);  // extension header up to the message type
  const auto type = static_cast<std::uint8_t>(ReadIntBE(Pkt, 1));
  SkipBytes(Pkt, 1);  // message flags
  const std::uint32_t status = ReadIntBE(Pkt, 1);
  SkipBytes(Pkt, 3);  // rest of the status, priority

  if (!IsReportedAcceptStatus(status)) return;
  std::string text;
  if ((type & kAwayTypeBits) == kAwayTypeBits) {
    ReadZStrLE(Pkt, text);
    if (OnAutoMsgResponse) OnAutoMsgResponse(this, uin, id, type, text);
    return;
  }
  // With status 0 the text is empty and stays unread.
  if (status != 0) ReadZStrLE(Pkt, text);
  if (OnAdvancedMsgAck) OnAdvancedMsgAck(this, uin, id, static_cast<std::uint8_t>(status), text);
}

}  // namespace icq

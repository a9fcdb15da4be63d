#include "icq/client/icq_net.h"

#include <cstring>

namespace icq {

TICQNet::TICQNet() = default;

TICQNet::~TICQNet() { ReleaseSockets(); }

void TICQNet::ReportError(TErrorType type, std::uint32_t id) {
  if (OnError) OnError(this, type, ICQLanguageText(ErrorLanguage, id));
}

// The connection is unusable after a broken frame: drop it and say so, as
// for a socket error, so the owner does not go on believing it is online.
void TICQNet::StreamFailed() {
  ReleaseSockets();
  if (OnConnectError) OnConnectError(this);
}

void TICQNet::ParseFlapStream(const std::uint8_t* Data, std::uint32_t Len) {
  // The bytes belong to the connection that is current now. Once a frame's
  // handler has dropped it (a redirect, a disconnect), the rest of the chunk
  // is that old connection's and must not reach the next one.
  const std::uint32_t generation = SocketGeneration;
  for (std::uint32_t i = 0; i < Len; ++i) {
    RecvBuffer[RecvCount++] = Data[i];

    if (RecvCount >= FLAP_HEADER_SIZE && !HeaderDone) {
      HeaderDone = true;
      FrameHeader.Marker = RecvBuffer[0];
      FrameHeader.Channel = RecvBuffer[1];
      FrameHeader.Sequence = static_cast<std::uint16_t>((RecvBuffer[2] << 8) | RecvBuffer[3]);
      FrameHeader.Length = static_cast<std::uint16_t>((RecvBuffer[4] << 8) | RecvBuffer[5]);
      if (FrameHeader.Length > FLAP_MAX_DATA) {
        // Nothing of this connection can be trusted any more; keep the
        // buffer from overflowing until the next Connect resets it.
        RecvCount = 0;
        HeaderDone = false;
        ReportError(ERR_PROTOCOL, EM_PKT_TOO_LONG);
        StreamFailed();
        return;
      }
    }

    if (HeaderDone && RecvCount == FrameHeader.Length + FLAP_HEADER_SIZE) {
      if (FrameHeader.Marker != FLAP_MARKER) {
        RecvCount = 0;
        HeaderDone = false;
        FrameHeader.Length = 0;
        ReportError(ERR_PROTOCOL, EM_MALFORMED_PKT);
        StreamFailed();
        return;
      }
      TFlapFrame frame;
      frame.Header = FrameHeader;
      frame.Data = RecvBuffer + FLAP_HEADER_SIZE;
      FrameHeader.Length = 0;
      const std::uint16_t size = RecvCount;
      RecvCount = 0;
      HeaderDone = false;
      // The bytes stay untouched until the next byte is appended, which is
      // after both callbacks have returned.
      if (OnPktParse) OnPktParse(this, RecvBuffer, size, true);
      if (OnHandlePacket) OnHandlePacket(frame);
      if (SocketGeneration != generation) return;
    }
  }
}

}  // namespace icq

#include "icq/client/icq_net.h"

#include <algorithm>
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

namespace {

constexpr std::uint32_t kFlapHeader = FLAP_HEADER_SIZE;

TFlapHeader ReadFlapHeader(const std::uint8_t* p) {
  TFlapHeader header{};
  header.Marker = p[0];
  header.Channel = p[1];
  header.Sequence = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
  header.Length = static_cast<std::uint16_t>((p[4] << 8) | p[5]);
  return header;
}

}  // namespace

void TICQNet::ParseFlapStream(const std::uint8_t* Data, std::uint32_t Len) {
  // The bytes belong to the connection that is current now. Once a frame's
  // handler has dropped it (a redirect, a disconnect), the rest of the chunk
  // is that old connection's and must not reach the next one.
  const std::uint32_t generation = SocketGeneration;
  std::uint32_t i = 0;
  while (i < Len) {
    const std::uint8_t* frame_bytes = RecvBuffer;
    if (!HeaderDone) {
      if (RecvCount == 0 && Len - i >= kFlapHeader) {
        // A header at the start of what is left: the frame is read where it
        // lies when the chunk holds all of it.
        FrameHeader = ReadFlapHeader(Data + i);
        if (FrameHeader.Length <= FLAP_MAX_DATA && Len - i >= kFlapHeader + FrameHeader.Length) {
          frame_bytes = Data + i;
          RecvCount = static_cast<std::uint16_t>(kFlapHeader + FrameHeader.Length);
          i += RecvCount;
          HeaderDone = true;
        }
      }
      if (!HeaderDone) {
        const std::uint32_t take = std::min<std::uint32_t>(kFlapHeader - RecvCount, Len - i);
        std::memcpy(RecvBuffer + RecvCount, Data + i, take);
        RecvCount = static_cast<std::uint16_t>(RecvCount + take);
        i += take;
        if (RecvCount < kFlapHeader) return;
        HeaderDone = true;
        FrameHeader = ReadFlapHeader(RecvBuffer);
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
    }
    const std::uint32_t size = kFlapHeader + FrameHeader.Length;
    if (frame_bytes == RecvBuffer) {
      const std::uint32_t take = std::min<std::uint32_t>(size - RecvCount, Len - i);
      std::memcpy(RecvBuffer + RecvCount, Data + i, take);
      RecvCount = static_cast<std::uint16_t>(RecvCount + take);
      i += take;
      if (RecvCount < size) return;
    }

    RecvCount = 0;
    HeaderDone = false;
    if (FrameHeader.Marker != FLAP_MARKER) {
      FrameHeader.Length = 0;
      ReportError(ERR_PROTOCOL, EM_MALFORMED_PKT);
      StreamFailed();
      return;
    }
    TFlapFrame frame;
    frame.Header = FrameHeader;
    frame.Data = frame_bytes + kFlapHeader;
    FrameHeader.Length = 0;
    // The bytes stay untouched until both callbacks have returned: the
    // reassembly buffer takes no byte before then, and a chunk lives until
    // this call returns.
    if (OnPktParse) OnPktParse(this, frame_bytes, size, true);
    if (OnHandlePacket) OnHandlePacket(frame);
    if (SocketGeneration != generation) return;
  }
}

}  // namespace icq

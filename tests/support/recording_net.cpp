/*
 * Counts, records and traces traffic on the fake connection; Feed hands a test's bytes to the
 * inherited FLAP parser in one call.
 */
#include "support/recording_net.h"

namespace testsupport {

void RecordingNet::Connect() {
  if (!pretend_) return;
  ReleaseSockets();
  ++connects;
  targets.push_back(Host + ":" + std::to_string(Port));
  open = true;
}

void RecordingNet::SendData(const void* Buffer, std::uint32_t Len) {
  const auto* b = static_cast<const std::uint8_t*>(Buffer);
  if (pretend_) {
    if (!open) {
      ++dropped;
      return;
    }
    if (OnPktParse) OnPktParse(this, Buffer, Len, false);
  }
  // Without a pretend connection every send reaches this point, whatever `open` says.
  sent.emplace_back(b, b + Len);
  if (on_sent) on_sent(sent.back());
}

void RecordingNet::Disconnect() {
  if (!pretend_) return;
  ReleaseSockets();
  ++disconnects;
  open = false;
  if (OnDisconnect) OnDisconnect(this);
}

void RecordingNet::Feed(const Bytes& bytes) {
  // The size is narrowed to 32 bits for the parser.
  ParseFlapStream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace testsupport

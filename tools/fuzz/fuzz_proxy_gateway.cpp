// Gateway response framing (header, Content-Length, body) fed arbitrary
// bytes in pieces.
#include <cstddef>
#include <cstdint>

#include "icq/sock/proxy_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  icq::THttpResponseReader reader;
  // Pieces of 1 to 64 bytes split the header, Content-Length and body at varied points.
  const std::size_t piece = (data[0] % 64) + 1;
  for (std::size_t at = 1; at < size; at += piece) {
    const std::size_t n = at + piece <= size ? piece : size - at;
    const icq::TProxyStep step = reader.Feed(data + at, n);
    // A finished read must not claim more bytes than the piece just fed, nor a body over 65535
    // bytes.
    if (step.State == icq::TProxyStep::kDone && (step.Used > n || reader.BodyLen() > 65535))
      __builtin_trap();
    // Stops at the first step that is no longer pending.
    if (step.State != icq::TProxyStep::kPending) break;
  }
  return 0;
}

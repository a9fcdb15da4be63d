// SOCKS4 reply reader fed arbitrary bytes in arbitrary pieces.
#include <cstddef>
#include <cstdint>

#include "icq/sock/proxy_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  icq::TSocks4Reader reader;
  // The first byte sets the piece length, so splits are explored too.
  const std::size_t piece = size ? (data[0] % 16) + 1 : 1;
  for (std::size_t at = size ? 1 : 0; at < size; at += piece) {
    const std::size_t n = at + piece <= size ? piece : size - at;
    const icq::TProxyStep step = reader.Feed(data + at, n);
    if (step.State == icq::TProxyStep::kDone && step.Used > n) __builtin_trap();
    if (step.State != icq::TProxyStep::kPending) break;
  }
  return 0;
}

// SOCKS5 negotiation (method, authentication, connect reply) fed arbitrary
// bytes in pieces, with credentials and host name taken from the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "icq/sock/proxy_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  icq::TProxyTarget target;
  target.UseAuth = data[0] & 1;
  target.RemoteResolve = data[0] & 2;
  const std::size_t piece = (data[1] % 16) + 1;
  // Field lengths up to 300 exercise the refusals of overlong fields.
  const std::size_t name_len = data[2] * 2 % 301;
  const std::size_t user_len = data[3] * 2 % 301;
  target.DestHost.assign(name_len, 'h');
  target.AuthUser.assign(user_len, 'u');
  target.AuthPass = "p";
  target.DestPort = 5190;
  icq::TSocks5Reader reader(target);
  reader.Start();
  for (std::size_t at = 4; at < size; at += piece) {
    const std::size_t n = at + piece <= size ? piece : size - at;
    const icq::TProxyStep step = reader.Feed(data + at, n);
    for (const std::string& request : step.Send)
      if (request.size() > 256) __builtin_trap();  // a request never outgrows its buffer
    if (step.State == icq::TProxyStep::kDone && step.Used > n) __builtin_trap();
    if (step.State != icq::TProxyStep::kPending) break;
  }
  return 0;
}

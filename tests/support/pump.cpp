/*
 * Drives the platform main loop from a test: Pump binds it to this thread and keeps a 5 ms no-op
 * timer while it waits, and PumpFor waits out the whole time.
 */
#include "support/pump.h"

#include "platform/main_loop.h"

namespace testsupport {

bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto& loop = platform::Loop();
  loop.BindToCurrentThread();
  const auto tick = loop.AddTimer(5ms, [] {});
  const bool result = loop.PumpUntil(done, limit);
  loop.RemoveTimer(tick);
  return result;
}

void PumpFor(std::chrono::milliseconds time) {
  platform::Loop().PumpUntil([] { return false; }, time);
}

}  // namespace testsupport

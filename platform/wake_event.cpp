#include "platform/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ != -1) close(fd_);
}

void WakeEvent::Signal() {
  if (fd_ == -1) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = write(fd_, &one, sizeof one);
}

void WakeEvent::Drain() {
  // One read takes the whole counter; non-blocking, so an unsignalled
  // event costs nothing.
  if (fd_ == -1) return;
  std::uint64_t count;
  [[maybe_unused]] const auto n = read(fd_, &count, sizeof count);
}

}  // namespace platform

/*
 * Tests WakeEvent as a pollable descriptor. Any number of Signal calls make it readable, and one
 * Drain clears it. A Signal from another thread ends a blocking poll, and each event closes its
 * own descriptor when destroyed.
 */
#include "platform/wake_event.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// With the default timeout of zero, the poll checks readiness without waiting.
bool Ready(const platform::WakeEvent& event, int timeout_ms = 0) {
  pollfd fd = {event.Fd(), POLLIN, 0};
  return poll(&fd, 1, timeout_ms) == 1 && (fd.revents & POLLIN);
}

TEST(WakeEvent, QuietUntilSignalledAndQuietAgainAfterOneDrain) {
  platform::WakeEvent event;
  ASSERT_NE(event.Fd(), -1);
  EXPECT_FALSE(Ready(event));
  // Drain is called here while nothing is pending, so it must return at once.
  event.Drain();  // nothing to take: must not block
  EXPECT_FALSE(Ready(event));

  // Signals before one drain.
  for (const int signals : {1, 3, 50}) {
    for (int i = 0; i < signals; ++i) event.Signal();
    EXPECT_TRUE(Ready(event)) << signals;
    EXPECT_TRUE(Ready(event)) << "polling alone does not clear it, " << signals;
    event.Drain();
    EXPECT_FALSE(Ready(event)) << "one drain clears " << signals << " signals";
  }
}

TEST(WakeEvent, SignalFromAnotherThreadEndsABlockingPoll) {
  platform::WakeEvent event;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    pollfd fd = {event.Fd(), POLLIN, 0};
    // woke becomes true only if the poll returned with the descriptor ready before its 10 s limit.
    woke = poll(&fd, 1, 10000) == 1;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(woke);
  const auto start = std::chrono::steady_clock::now();
  event.Signal();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(WakeEvent, EachEventHasItsOwnDescriptorClosedWithIt) {
  int fd;
  {
    platform::WakeEvent first;
    platform::WakeEvent second;
    ASSERT_NE(first.Fd(), second.Fd());
    first.Signal();
    EXPECT_TRUE(Ready(first));
    EXPECT_FALSE(Ready(second));
    fd = first.Fd();
  }
  pollfd gone = {fd, POLLIN, 0};
  // A closed descriptor still counts as one entry in poll, flagged POLLNVAL rather than readable.
  ASSERT_EQ(poll(&gone, 1, 0), 1);
  EXPECT_TRUE(gone.revents & POLLNVAL);
}

}  // namespace

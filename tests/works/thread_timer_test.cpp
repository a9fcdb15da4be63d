/*
 * Tests the threaded timer, whose trigger object (reached through Trigger() and sharing the
 * timer's Interval) runs on its own thread once enabled and hands each tick to the main loop,
 * where OnTimer runs with the timer as sender. SetUp binds the main loop to the test thread before
 * each test. A test then sets the interval and handler, enables the timer and pumps the loop until
 * enough ticks arrive or a deadline passes. The destruction tests hold the trigger only through a
 * weak_ptr, so its expiry shows the trigger was freed. The last test checks the conversion of Unix
 * seconds to days.
 */
#include "icq/works/thread_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "icq/works/date_time.h"
#include "platform/main_loop.h"
#include "support/pump.h"

using namespace std::chrono_literals;
using icq::TTHreadTimer;
using platform::Loop;
using testsupport::PumpFor;

namespace {

// Records every tick: when, on which thread, with which Sender.
struct TickLog {
  // Arrival time of each tick, taken inside the handler; gaps between neighbouring entries are
  // checked against the interval.
  std::vector<std::chrono::steady_clock::time_point> at;
  std::vector<void*> senders;
  // Starts true and is only ever ANDed, so a single tick off the main thread leaves it false for
  // the rest of the test.
  bool all_on_main = true;

  // The id is taken on the thread calling Handler, the test thread that SetUp bound to the loop;
  // the lambda captures this, so the log must outlive every tick.
  icq::TNotifyEvent Handler() {
    const auto main_id = std::this_thread::get_id();
    return [this, main_id](icq::TObject* sender) {
      at.push_back(std::chrono::steady_clock::now());
      senders.push_back(sender);
      all_on_main = all_on_main && std::this_thread::get_id() == main_id;
    };
  }
  // at and senders grow together, one entry per tick, so either size is the tick count.
  std::size_t count() const { return at.size(); }
};

class ThreadTimer : public ::testing::Test {
 protected:
  // Without this binding PumpFor and PumpUntil would not run the queued ticks on the test thread,
  // and all_on_main would compare against the wrong thread.
  void SetUp() override { Loop().BindToCurrentThread(); }
};

}  // namespace

TEST_F(ThreadTimer, DefaultsAfterCreation) {
  TTHreadTimer timer;
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 100);
  EXPECT_FALSE(timer.OnTimer());
  ASSERT_TRUE(timer.Trigger());
  // The trigger keeps a pointer back to its timer and a copy of the interval, here the default
  // 100.
  EXPECT_EQ(timer.Trigger()->Timer, &timer);
  EXPECT_EQ(timer.Trigger()->Interval.load(), 100);
  EXPECT_FALSE(timer.Trigger()->Started());
}

TEST_F(ThreadTimer, DoesNotFireBeforeEnabled) {
  TickLog log;
  TTHreadTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer(log.Handler());
  // 250 ms is 25 periods of 10 ms, so a tick from a disabled timer would have time to show.
  PumpFor(250ms);
  EXPECT_EQ(log.count(), 0u);
  EXPECT_FALSE(timer.Trigger()->Started());
}

TEST_F(ThreadTimer, TicksOnTheMainThreadWithTheTimerAsSender) {
  TickLog log;
  TTHreadTimer timer;
  timer.SetInterval(100);
  timer.SetOnTimer(log.Handler());
  EXPECT_EQ(timer.Trigger()->Interval.load(), 100);
  const auto start = std::chrono::steady_clock::now();
  timer.SetEnabled(true);
  // Four ticks at 100 ms need about 400 ms; the 5 s bound keeps a stalled timer from hanging the
  // run.
  ASSERT_TRUE(Loop().PumpUntil([&] { return log.count() >= 4; }, 5s));
  EXPECT_TRUE(log.all_on_main);
  for (void* s : log.senders) EXPECT_EQ(s, &timer);
  // Each period is ten sleeps of Interval / 10: never shorter than the interval.
  EXPECT_GE(log.at[0] - start, 95ms);
  // 95 ms rather than 100 leaves 5 ms of slack for clock granularity; the index is streamed to
  // name the failing gap.
  for (std::size_t i = 1; i < log.count(); ++i) EXPECT_GE(log.at[i] - log.at[i - 1], 95ms) << i;
  // A loose upper bound: four 100 ms periods end near 400 ms, far below 3 s.
  EXPECT_LT(log.at[3] - start, 3s);
}

TEST_F(ThreadTimer, StopsWhenDisabledAndGoesOnWhenEnabledAgain) {
  TickLog log;
  TTHreadTimer timer;
  timer.SetInterval(20);
  timer.SetOnTimer(log.Handler());
  timer.SetEnabled(true);
  timer.SetEnabled(true);  // a second enable changes nothing
  ASSERT_TRUE(Loop().PumpUntil([&] { return log.count() >= 2; }, 5s));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
  const auto stopped_at = log.count();
  PumpFor(300ms);
  // 300 ms is 15 periods of 20 ms, so any tick after disabling would show here.
  EXPECT_EQ(log.count(), stopped_at);
  timer.SetEnabled(true);
  ASSERT_TRUE(Loop().PumpUntil([&] { return log.count() >= stopped_at + 2; }, 5s));
}

TEST_F(ThreadTimer, TickWaitingForTheMainThreadIsDroppedWhenDisabled) {
  TickLog log;
  TTHreadTimer timer;
  timer.SetInterval(0);  // sleeps of 0 ms: a tick is always waiting
  timer.SetOnTimer(log.Handler());
  timer.SetEnabled(true);
  ASSERT_TRUE(Loop().PumpUntil([&] { return log.count() >= 3; }, 5s));
  // The test thread sleeps without pumping, so with 0 ms sleeps a tick is ready and waiting for
  // the main thread; disabling before the next pump must discard it.
  std::this_thread::sleep_for(50ms);  // the trigger now waits inside Synchronize
  timer.SetEnabled(false);
  const auto stopped_at = log.count();
  PumpFor(200ms);
  EXPECT_EQ(log.count(), stopped_at);
}

TEST_F(ThreadTimer, IntervalChangeReachesTheTrigger) {
  TickLog log;
  TTHreadTimer timer;
  timer.SetOnTimer(log.Handler());
  timer.SetInterval(1000);
  timer.SetEnabled(true);
  // 150 ms is well inside the first 1000 ms period, so no tick has arrived yet.
  PumpFor(150ms);
  EXPECT_EQ(log.count(), 0u);
  timer.SetInterval(10);  // the next sleep slice is already short
  ASSERT_TRUE(Loop().PumpUntil([&] { return log.count() >= 3; }, 3s));
  EXPECT_EQ(timer.Trigger()->Interval.load(), 10);
}

TEST_F(ThreadTimer, HandlerCanBeReplacedAndCleared) {
  int first = 0, second = 0;
  TTHreadTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer([&](icq::TObject*) { ++first; });
  timer.SetEnabled(true);
  ASSERT_TRUE(Loop().PumpUntil([&] { return first >= 1; }, 5s));
  timer.SetOnTimer([&](icq::TObject*) { ++second; });
  const int first_then = first;
  ASSERT_TRUE(Loop().PumpUntil([&] { return second >= 2; }, 5s));
  // No tick after the replacement may still reach the old handler.
  EXPECT_EQ(first, first_then);
  timer.SetOnTimer(nullptr);
  const int second_then = second;
  // The timer stays enabled; ticks in these 100 ms find no handler and call nothing.
  PumpFor(100ms);
  EXPECT_EQ(second, second_then);
}

TEST_F(ThreadTimer, DestroyingARunningTimerEndsItsTrigger) {
  TickLog log;
  std::weak_ptr<icq::TThreadTimerTrigger> trigger;
  {
    TTHreadTimer timer;
    trigger = timer.Trigger();
    timer.SetInterval(10);
    timer.SetOnTimer(log.Handler());
    timer.SetEnabled(true);
    ASSERT_TRUE(Loop().PumpUntil([&] { return log.count() >= 1; }, 5s));
    std::shared_ptr<icq::TThreadTimerTrigger> t = trigger.lock();
    ASSERT_TRUE(t);
    // Destroy waits for the thread: it has finished once the timer is gone.
    t.reset();
  }
  const auto ticks = log.count();
  // Expiry proves the trigger object was freed once the timer left scope.
  EXPECT_TRUE(Loop().PumpUntil([&] { return trigger.expired(); }, 5s));
  PumpFor(50ms);
  EXPECT_EQ(log.count(), ticks);
}

TEST_F(ThreadTimer, DestroyingADisabledTimerStillEndsAndFreesItsTrigger) {
  TickLog log;
  std::weak_ptr<icq::TThreadTimerTrigger> trigger;
  {
    TTHreadTimer timer;
    trigger = timer.Trigger();
    timer.SetInterval(10);
    timer.SetOnTimer(log.Handler());
    timer.SetEnabled(true);
    ASSERT_TRUE(Loop().PumpUntil([&] { return log.count() >= 1; }, 5s));
    timer.SetEnabled(false);
    // After disabling, the pumped 50 ms lets any tick already queued run before the timer is
    // destroyed.
    PumpFor(50ms);  // the trigger is parked by now
  }
  const auto ticks = log.count();
  EXPECT_TRUE(Loop().PumpUntil([&] { return trigger.expired(); }, 5s));
  EXPECT_EQ(log.count(), ticks);
}

TEST_F(ThreadTimer, DestroyingATimerWhileItsTickWaitsDropsTheTick) {
  TickLog log;
  std::weak_ptr<icq::TThreadTimerTrigger> trigger;
  {
    auto timer = std::make_unique<TTHreadTimer>();
    trigger = timer->Trigger();
    timer->SetInterval(0);
    timer->SetOnTimer(log.Handler());
    timer->SetEnabled(true);
    ASSERT_TRUE(Loop().PumpUntil([&] { return log.count() >= 1; }, 5s));
    std::this_thread::sleep_for(50ms);  // a tick waits for the main thread
    timer->SetEnabled(false);
    // Destroyed at this chosen point, right after disabling while a 0 ms tick is pending.
    timer.reset();  // suspended: not waited for
  }
  const auto ticks = log.count();
  EXPECT_TRUE(Loop().PumpUntil([&] { return trigger.expired(); }, 5s));
  EXPECT_EQ(log.count(), ticks);
}

TEST_F(ThreadTimer, DestroyingANeverEnabledTimerFreesItsTrigger) {
  std::weak_ptr<icq::TThreadTimerTrigger> trigger;
  {
    TTHreadTimer timer;
    trigger = timer.Trigger();
  }
  // Checked without pumping: a timer that never started frees its trigger inside its own
  // destructor.
  EXPECT_TRUE(trigger.expired());
}

TEST_F(ThreadTimer, DestroyingTheTimerFromItsOwnHandlerDoesNotDeadlock) {
  std::weak_ptr<icq::TThreadTimerTrigger> trigger;
  auto timer = std::make_unique<TTHreadTimer>();
  trigger = timer->Trigger();
  int ticks = 0;
  timer->SetInterval(10);
  timer->SetOnTimer([&](icq::TObject*) {
    ++ticks;
    // Destroys the timer from within its own tick; ticks staying at 1 shows no later tick reached
    // the freed timer.
    timer.reset();
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(Loop().PumpUntil([&] { return trigger.expired(); }, 5s));
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer);
}

TEST(UnixTimeToDateTime, DaysSince1899) {
  struct Case {
    std::int64_t seconds;
    double days;
  } cases[] = {
      {0, 25569.0},
      {86400, 25570.0},
      {43200, 25569.5},
      {-86400, 25568.0},
      {1700000000, 25569.0 + 1700000000.0 / 86400.0},
      {-2209161600LL, 0.0},  // 1899-12-30 00:00
  };
  // The table fixes day 0 at 1899-12-30 and 1970-01-01 at day 25569; 43200 s is half a day, giving
  // 25569.5. EXPECT_DOUBLE_EQ allows a few ULPs of rounding.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(icq::UnixTimeToDateTime(c.seconds), c.days) << c.seconds;
}

/*
 * Tests the main loop together with the worker thread class. Workers send calls to the main thread
 * in two ways: Synchronize blocks until the call has run, and HandOver does not block. Plain
 * std::threads can also Post calls. The main thread runs these calls while it pumps, while it
 * waits on a worker, or in ProcessSyncCalls. Most tests first bind the loop to the test thread so
 * that thread counts as the main thread. The Thread tests cover starting suspended, owning itself,
 * cooperative suspend and terminate, and how a body that throws is logged.
 */
#include "platform/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "support/pump.h"

using namespace std::chrono_literals;
using platform::Loop;

namespace {

// Wraps a lambda as a thread body and makes CheckSuspend and SleepFor public, so a test can write
// its worker inline and the body can call them on the thread it receives.
class FnThread : public platform::Thread {
 public:
  explicit FnThread(std::function<void(FnThread&)> body) : body_(std::move(body)) {}
  using platform::Thread::CheckSuspend;
  using platform::Thread::SleepFor;

 protected:
  // Runs on the worker thread and passes the thread itself, so the body can Synchronize or check
  // for suspension through it.
  void Execute() override { body_(*this); }

 private:
  std::function<void(FnThread&)> body_;
};

TEST(MainLoop, SynchronizeRunsOnMainThreadInOrderAndReturnsAfter) {
  Loop().BindToCurrentThread();
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<int> returned{0};
  bool all_on_main = true;
  // order and all_on_main are written only by calls that run on the main thread; the worker reads
  // order only after its Synchronize returns.
  auto worker = platform::Thread::Create<FnThread>([&](FnThread& self) {
    for (int i = 0; i < 50; ++i) {
      self.Synchronize([&, i] {
        all_on_main = all_on_main && std::this_thread::get_id() == main_id;
        order.push_back(i);
      });
      // The call has run by the time Synchronize returns.
      if (static_cast<int>(order.size()) != i + 1) return;
      // This reaches 50 only if each of the 50 Synchronize calls returned after its call had run.
      returned = i + 1;
    }
  });
  worker->Resume();
  // Pumping runs the worker's queued calls on this thread; without it the worker would stay
  // blocked in its first Synchronize.
  ASSERT_TRUE(Loop().PumpUntil([&] { return worker->Finished(); }, 5s));
  EXPECT_EQ(returned.load(), 50);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_main);
}

TEST(MainLoop, SynchronizeOnMainThreadRunsAtOnce) {
  Loop().BindToCurrentThread();
  bool ran = false;
  // No pumping follows, so ran can only be true if the call ran inside Synchronize.
  Loop().Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainLoop, SynchronizeRethrowsInWorker) {
  Loop().BindToCurrentThread();
  std::atomic<bool> caught{false};
  auto worker = platform::Thread::Create<FnThread>([&](FnThread& self) {
    try {
      // The exception thrown by the call on the main thread comes out of Synchronize in the
      // worker.
      self.Synchronize([] { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  worker->Resume();
  // This wait must also run the worker's synchronous call, or the worker would never finish.
  worker->WaitFor();
  EXPECT_TRUE(caught);
}

TEST(MainLoop, WaitForWorkerThatSynchronizesDoesNotDeadlock) {
  Loop().BindToCurrentThread();
  int ran = 0;
  auto worker = platform::Thread::Create<FnThread>([&](FnThread& self) {
    std::this_thread::sleep_for(20ms);  // let the main thread enter WaitFor first
    for (int i = 0; i < 3; ++i) self.Synchronize([&] { ++ran; });
  });
  worker->Resume();
  worker->WaitFor();  // services the worker's synchronous calls
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(worker->Finished());
}

// A handed-over call does not hold the worker, keeps its place among the
// worker's synchronous calls, and is run by waits that service those.
TEST(MainLoop, HandedOverCallsKeepTheirPlaceAmongSynchronousCalls) {
  Loop().BindToCurrentThread();
  std::vector<std::string> got;
  std::atomic<bool> handed{false};
  // Each HandOver here must return before the main thread runs anything, and the four calls must
  // still run in the order they were queued.
  auto worker = platform::Thread::Create<FnThread>([&](FnThread& self) {
    Loop().HandOver([&] { got.push_back("handed 1"); });
    Loop().HandOver([&] { got.push_back("handed 2"); });
    handed = true;  // before the main thread ran either
    self.Synchronize([&] { got.push_back("synchronized"); });
    Loop().HandOver([&] { got.push_back("handed 3"); });
  });
  worker->Resume();
  // Not pumping: a call that held the worker would never let it get here.
  for (int i = 0; i < 500 && !handed; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(handed);
  worker->WaitFor();  // services synchronous calls only
  // Runs any handed-over call still queued when WaitFor returned, such as one queued after the
  // last synchronous call.
  Loop().ProcessSyncCalls();
  EXPECT_EQ(got, (std::vector<std::string>{"handed 1", "handed 2", "synchronized", "handed 3"}));
}

TEST(MainLoop, PostedCallsRunInOrder) {
  Loop().BindToCurrentThread();
  std::vector<int> got;
  // Joining before pumping means all 100 calls are already queued, so the check is on order alone.
  std::thread t([&] {
    for (int i = 0; i < 100; ++i) Loop().Post([&, i] { got.push_back(i); });
  });
  t.join();
  ASSERT_TRUE(Loop().PumpUntil([&] { return got.size() == 100; }, 2s));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(MainLoop, TimersTickOnMainThreadAndStop) {
  Loop().BindToCurrentThread();
  int ticks = 0;
  bool on_main = true;
  // The lambda captures id by reference and ticks only during pumping, after AddTimer has returned
  // and id holds the result.
  platform::MainLoop::TimerId id = 0;
  id = Loop().AddTimer(10ms, [&] {
    on_main = on_main && Loop().IsMainThread();
    if (++ticks == 3) Loop().RemoveTimer(id);  // removal from inside its own tick
  });
  ASSERT_TRUE(Loop().PumpUntil([&] { return ticks >= 3; }, 2s));
  // Sixty more milliseconds is about six more 10 ms periods, which would add ticks if the removal
  // had not taken effect.
  testsupport::PumpFor(60ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(on_main);
}

// The posted call runs on the thread inside Run and makes Run return; the test hangs if it does
// not.
TEST(MainLoop, RunReturnsAfterQuitFromWorker) {
  std::thread t([] {
    std::this_thread::sleep_for(20ms);
    Loop().Post([] { Loop().Quit(); });
  });
  Loop().Run();
  t.join();
  SUCCEED();
}

TEST(Thread, CreatedSuspendedAndSelfOwning) {
  Loop().BindToCurrentThread();
  std::atomic<bool> ran{false};
  std::weak_ptr<FnThread> weak;
  {
    auto worker = platform::Thread::Create<FnThread>([&](FnThread&) { ran = true; });
    weak = worker;
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);  // not started until Resume
    worker->Resume();
  }  // the owner lets go while the body may still run
  // The worker holds itself while it runs, so weak expires only after the body has ended, even
  // though the owner let go earlier.
  ASSERT_TRUE(Loop().PumpUntil([&] { return weak.expired(); }, 2s));
  EXPECT_TRUE(ran);
}

TEST(Thread, CooperativeSuspendAndTerminate) {
  Loop().BindToCurrentThread();
  std::atomic<int> laps{0};
  auto worker = platform::Thread::Create<FnThread>([&](FnThread& self) {
    // Laps stop while the thread is suspended and the loop ends after Terminate, so CheckSuspend
    // waits while suspended and then returns false once Terminate is called.
    while (self.CheckSuspend()) {
      ++laps;
      self.SleepFor(1ms);
    }
  });
  worker->Resume();
  ASSERT_TRUE(Loop().PumpUntil([&] { return laps > 5; }, 2s));
  worker->Suspend();
  // The first pause lets a lap already in progress finish before the count is sampled.
  std::this_thread::sleep_for(20ms);
  const int held = laps;
  std::this_thread::sleep_for(30ms);
  EXPECT_LE(laps - held, 1);  // at most the lap in progress when suspended
  worker->Resume();
  ASSERT_TRUE(Loop().PumpUntil([&] { return laps > held + 3; }, 2s));
  worker->Terminate();
  worker->WaitFor();
  EXPECT_TRUE(worker->Finished());
}

TEST(Thread, BodyThatThrowsEndsAndLogsWhatItThrew) {
  Loop().BindToCurrentThread();
  struct Case {
    std::function<void()> raise;
    std::string type;
    std::string text;
  };
  // Each case gives the exception to throw, the type name expected after "exception: " in stderr,
  // and the message text; the int case carries no message.
  const Case cases[] = {
      {[] { throw std::runtime_error("socket table broke"); }, "std::runtime_error",
       "socket table broke"},
      {[] { throw std::out_of_range("index 7"); }, "std::out_of_range", "index 7"},
      {[] { throw 42; }, "int", ""},
  };
  for (const Case& c : cases) {
    // Stderr is captured around each single worker, so only that worker's log is searched.
    testing::internal::CaptureStderr();
    auto worker = platform::Thread::Create<FnThread>([&](FnThread&) { c.raise(); });
    worker->Resume();
    const bool ended = Loop().PumpUntil([&] { return worker->Finished(); }, 5s);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << c.type;
    EXPECT_NE(err.find("exception: " + c.type), std::string::npos) << err;
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
  }
}

}  // namespace

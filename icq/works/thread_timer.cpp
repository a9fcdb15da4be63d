#include "icq/works/thread_timer.h"

#include <algorithm>
#include <chrono>

namespace icq {

void TThreadTimerTrigger::Execute() {
  while (!Terminated()) {
    for (int i = 0; i < 10; ++i) {
      const std::int32_t slice =
          std::max<std::int32_t>(0, Interval.load(std::memory_order_relaxed) / 10);
      if (!SleepFor(std::chrono::milliseconds(slice))) return;
      // A disabled timer parks here; destroying it releases the thread.
      if (!CheckSuspend()) return;
    }
    Synchronize([this] { Tick(); });
  }
}

void TThreadTimerTrigger::Tick() {
  // The timer may have been disabled or destroyed while this call waited
  // for the main thread: then the tick is dropped.
  if (Terminated() || Suspended() || !OnTimer) return;
  struct InTickScope {
    bool& flag;
    explicit InTickScope(bool& f) : flag(f) { flag = true; }
    ~InTickScope() { flag = false; }
  } scope(in_tick_);
  const TNotifyEvent handler = OnTimer;  // the handler may replace itself
  handler(Timer);
}

TTHreadTimer::TTHreadTimer() : trigger_(platform::Thread::Create<TThreadTimerTrigger>(this)) {
  trigger_->Interval = interval_;
}

TTHreadTimer::~TTHreadTimer() {
  // Terminating also releases a suspended trigger, so it leaves its run
  // loop and frees itself instead of staying parked for good.
  trigger_->Terminate();
  // A suspended trigger ends on its own (at most one sleep slice later) and
  // is not waited for. Inside our own handler the trigger is blocked on the
  // main thread until the handler returns, so waiting would deadlock.
  if (!trigger_->Suspended() && !trigger_->InTick()) trigger_->WaitFor();
  trigger_->Timer = nullptr;
}

void TTHreadTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  if (value)
    trigger_->Resume();
  else
    trigger_->Suspend();
}

void TTHreadTimer::SetInterval(std::int32_t milliseconds) {
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  trigger_->Interval = milliseconds;
}

void TTHreadTimer::SetOnTimer(TNotifyEvent handler) {
  on_timer_ = handler;
  trigger_->OnTimer = std::move(handler);
}

}  // namespace icq

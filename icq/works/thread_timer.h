#pragma once
// A periodic timer that needs no window: a trigger thread sleeps through
// each period in ten slices, then runs the timer's OnTimer on the main
// thread (platform::Loop) and waits for it.
//
// Threads: the trigger thread only sleeps and synchronizes; every member
// of both classes is used on the main thread, except the trigger's
// Interval, which the trigger thread reads.

#include <atomic>
#include <cstdint>
#include <memory>

#include "icq/works/icq_types.h"
#include "platform/thread.h"

namespace icq {

class TTHreadTimer;

class TThreadTimerTrigger : public platform::Thread {
 public:
  explicit TThreadTimerTrigger(TTHreadTimer* timer) : Timer(timer) {}

  std::atomic<std::int32_t> Interval{100};  // copy of the timer's period, ms
  TNotifyEvent OnTimer;                     // copy of the timer's handler
  TTHreadTimer* Timer;                      // the owner, passed as Sender

  // True while the handler runs (main thread).
  bool InTick() const { return in_tick_; }

 protected:
  void Execute() override;

 private:
  void Tick();
  bool in_tick_ = false;
};

class TTHreadTimer {
 public:
  TTHreadTimer();
  virtual ~TTHreadTimer();
  TTHreadTimer(const TTHreadTimer&) = delete;
  TTHreadTimer& operator=(const TTHreadTimer&) = delete;

  bool Enabled() const { return enabled_; }
  // Starts the ticks (resumes the trigger thread) or stops them (suspends
  // it where it is); nothing when the value does not change.
  void SetEnabled(bool value);

  std::int32_t Interval() const { return interval_; }
  // Takes effect at the trigger's next sleep.
  void SetInterval(std::int32_t milliseconds);

  const TNotifyEvent& OnTimer() const { return on_timer_; }
  void SetOnTimer(TNotifyEvent handler);

  const std::shared_ptr<TThreadTimerTrigger>& Trigger() const { return trigger_; }

 private:
  bool enabled_ = false;
  std::int32_t interval_ = 100;
  TNotifyEvent on_timer_;
  // Frees itself when its run loop ends; our reference only keeps it
  // reachable until then.
  std::shared_ptr<TThreadTimerTrigger> trigger_;
};

}  // namespace icq

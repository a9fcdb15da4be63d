#pragma once
// TMyTimer: a periodic tick on the main thread, used to limit the time the
// login server may take. It runs on the main loop's timers; a tick that
// throws is swallowed so the loop goes on.

#include <cstdint>

#include "icq/works/icq_types.h"
#include "platform/main_loop.h"

namespace icq {

class TMyTimer {
 public:
  TMyTimer() = default;
  virtual ~TMyTimer();
  TMyTimer(const TMyTimer&) = delete;
  TMyTimer& operator=(const TMyTimer&) = delete;

  // Period in milliseconds; 0 stops the timer.
  std::uint32_t Interval() const { return Interval_; }
  void SetInterval(std::uint32_t value);
  bool Enabled() const { return Enabled_; }
  void SetEnabled(bool value);
  const TNotifyEvent& OnTimer() const { return OnTimer_; }
  // Always restarts the countdown, even with the same handler.
  void SetOnTimer(TNotifyEvent handler);

  // Whether a main-loop timer is armed now.
  bool Running() const { return TimerId_ != 0; }

 protected:
  // One tick: calls OnTimer(this) when assigned.
  virtual void Timer();

 private:
  void UpdateTimer();
  void Tick();

  std::uint32_t Interval_ = 1000;
  bool Enabled_ = true;
  TNotifyEvent OnTimer_;
  platform::MainLoop::TimerId TimerId_ = 0;
};

}  // namespace icq

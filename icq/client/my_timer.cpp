/*
 * Keeps at most one main-loop timer matching Interval_, Enabled_ and OnTimer_. A setter that
 * changes its value drops the armed timer and arms a fresh one, so the countdown starts over.
 */
#include "icq/client/my_timer.h"

#include <chrono>

namespace icq {

// Disabling first removes the armed timer, whose callback holds this.
TMyTimer::~TMyTimer() {
  Enabled_ = false;
  UpdateTimer();
}

void TMyTimer::SetInterval(std::uint32_t value) {
  if (value == Interval_) return;
  Interval_ = value;
  UpdateTimer();
}

void TMyTimer::SetEnabled(bool value) {
  if (value == Enabled_) return;
  Enabled_ = value;
  UpdateTimer();
}

void TMyTimer::SetOnTimer(TNotifyEvent handler) {
  OnTimer_ = std::move(handler);
  UpdateTimer();
}

void TMyTimer::UpdateTimer() {
  if (TimerId_ != 0) {
    platform::Loop().RemoveTimer(TimerId_);
    TimerId_ = 0;
  }
  // With Interval_ 0 or no handler nothing is armed and TimerId_ stays 0.
  if (Interval_ != 0 && Enabled_ && OnTimer_)
    TimerId_ = platform::Loop().AddTimer(std::chrono::milliseconds(Interval_), [this] { Tick(); });
}

void TMyTimer::Tick() {
  try {
    Timer();
  } catch (...) {
    // A failing handler must not take the main loop down.
  }
}

void TMyTimer::Timer() {
  if (OnTimer_) OnTimer_(this);
}

}  // namespace icq

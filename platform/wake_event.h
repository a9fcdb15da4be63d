#pragma once
// The wake-up descriptor a worker polls beside its socket: any thread
// signals it, the worker drains it after each poll so that the next poll
// blocks again until the next signal.

namespace platform {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // The descriptor to poll for POLLIN; -1 when it could not be made.
  int Fd() const { return fd_; }
  // Any thread: wakes a poll on Fd(). Signals before the drain add up to one wake.
  void Signal();
  // The polling thread: clears every signal so far.
  void Drain();

 private:
  int fd_ = -1;
};

}  // namespace platform

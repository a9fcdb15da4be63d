#include "platform/thread.h"

namespace platform {

Thread::~Thread() = default;

void Thread::Resume() {
  std::lock_guard lock(mu_);
  if (!started_) {
    started_ = true;
    // The running body keeps the object alive until it returns.
    std::thread([self = shared_from_this()]() mutable {
      self->Body();
      // Drop the self-reference before waking the main thread, so a wait
      // for the object to be freed sees it gone.
      self.reset();
      Loop().Notify();
    }).detach();
    return;
  }
  suspended_ = false;
  cv_.notify_all();
}

void Thread::Suspend() {
  std::lock_guard lock(mu_);
  suspended_ = true;
}

bool Thread::Suspended() const {
  std::lock_guard lock(mu_);
  return !started_ || suspended_;
}

void Thread::Terminate() {
  terminated_.store(true, std::memory_order_release);
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

bool Thread::Started() const {
  std::lock_guard lock(mu_);
  return started_;
}

bool Thread::Finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

bool Thread::CheckSuspend() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !suspended_ || Terminated(); });
  return !Terminated();
}

bool Thread::SleepFor(std::chrono::milliseconds ms) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, ms, [&] { return Terminated(); });
  return !Terminated();
}

void Thread::Body() {
  try {
    Execute();
  } catch (...) {
    // An exception ends this worker only, as a handler error must not take
    // the process down.
  }
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    cv_.notify_all();
  }
  Loop().Notify();
}

void Thread::WaitFor() {
  if (!Started()) return;
  if (Loop().IsMainThread()) {
    Loop().WaitServicingSync([&] { return Finished(); });
    return;
  }
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return finished_; });
}

}  // namespace platform

#pragma once
// A worker thread in the style the component expects: created suspended,
// started by Resume, stopped by a terminate flag it polls, optionally
// freeing itself when its body ends, and able to run calls on the main
// thread synchronously.
//
// Ownership: Thread objects live in a std::shared_ptr (use Thread::Create).
// A running thread holds a reference to itself, so an owner may drop its
// reference at any time ("free on terminate") without anything dangling.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/main_loop.h"

namespace platform {

class Thread : public std::enable_shared_from_this<Thread> {
 public:
  template <class T, class... Args>
  static std::shared_ptr<T> Create(Args&&... args) {
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...));
  }

  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts a thread created suspended, or lets a cooperatively suspended one
  // go on. Calling it again on a running thread does nothing.
  void Resume();
  // Asks the thread to pause at its next CheckSuspend() point.
  void Suspend();
  bool Suspended() const;

  void Terminate();  // sets the flag the body polls; also releases a suspend
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

  bool Started() const;
  bool Finished() const;

  // Waits until the body has ended. On the main thread it keeps running the
  // synchronous calls of other threads, so a worker that synchronizes while
  // the main thread waits for it cannot deadlock.
  void WaitFor();

  // Runs the call on the main thread and waits for it.
  void Synchronize(Task task) { Loop().Synchronize(std::move(task)); }

 protected:
  Thread() = default;
  virtual void Execute() = 0;
  // Blocks while suspended; returns false when termination was asked.
  bool CheckSuspend();
  // Sleeps, waking early when terminated. Returns false when terminated.
  bool SleepFor(std::chrono::milliseconds ms);

 private:
  void Body();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> terminated_{false};
  bool started_ = false;
  bool suspended_ = false;
  bool finished_ = false;
};

}  // namespace platform

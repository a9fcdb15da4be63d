#pragma once
// The process-wide main loop: the one thread on which every component
// operation, callback and event runs. Workers hand calls to it with Post
// (fire and forget) or Synchronize (block until the main thread ran it).
// A backend (built-in or Qt) only has to call Dispatch() when woken.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

using Task = std::function<void()>;
using Clock = std::chrono::steady_clock;

// What a GUI toolkit provides to drive the loop from its own event loop.
class LoopBackend {
 public:
  virtual ~LoopBackend() = default;
  // Any thread: ask the main thread to call MainLoop::Dispatch() soon.
  virtual void Wake() = 0;
  // Main thread: the earliest timer is due at this point (or none is set).
  virtual void ScheduleTimer(std::optional<Clock::time_point> due) = 0;
  virtual void Run() = 0;
  virtual void Quit() = 0;
};

class MainLoop {
 public:
  using TimerId = std::uint64_t;

  // The one loop of the process. The first thread that runs, pumps or
  // binds it becomes the main thread.
  static MainLoop& Instance();

  // Make the calling thread the main thread (done implicitly by Run/Pump).
  void BindToCurrentThread();
  bool IsMainThread() const;
  // True on the main thread, and on any thread while none is bound yet.
  bool IsMainThreadOrUnbound() const;

  // Any thread. Queued calls run on the main thread in the order posted.
  void Post(Task task);
  // Any thread. On the main thread the call runs at once; elsewhere the
  // caller blocks until the main thread has run it. An exception thrown by
  // the call is rethrown in the caller.
  void Synchronize(Task task);
  // Any thread. Queued with the synchronous calls, in order with them, and
  // run wherever they are (so also by waits that service them), but the
  // caller does not wait for it. On the main thread it runs at once.
  void HandOver(Task task);

  // Main thread. A periodic timer; the first tick comes one period after
  // it is added. Removing a timer from inside its own tick is allowed.
  TimerId AddTimer(std::chrono::milliseconds period, Task tick);
  void RemoveTimer(TimerId id);

  // Main thread: run until Quit(). Quit may be called from any thread.
  void Run();
  void Quit();

  // Main thread, for tests and waits: run queued calls and due timers until
  // the condition holds or the deadline passes. Returns the condition.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Run everything already queued plus due timers, without waiting.
  void PumpPending();
  // Run queued synchronous calls only (what a wait on another thread needs).
  void ProcessSyncCalls();

  // Backends: run everything that is due now.
  void Dispatch();
  // Install a toolkit backend (nullptr restores the built-in loop).
  void SetBackend(LoopBackend* backend);

  // Wait on the main thread until `done` holds, servicing synchronous calls
  // meanwhile; `Notify()` wakes such waits when the condition may have changed.
  void WaitServicingSync(const std::function<bool()>& done);
  void Notify();

 private:
  MainLoop() = default;
  struct SyncCall {
    Task task;
    bool waited = true;  // false for HandOver: nobody collects an error
    bool done = false;
    std::exception_ptr error;
  };
  struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point due;
    std::shared_ptr<Task> tick;
  };

  void WakeLocked();
  void RunDueTimers();
  std::optional<Clock::time_point> NextDue() const;
  bool RunQueuedOnce();

  mutable std::mutex mu_;
  std::condition_variable cv_;       // main thread waits here
  std::condition_variable sync_cv_;  // synchronizing workers wait here
  std::deque<Task> posted_;
  std::deque<std::shared_ptr<SyncCall>> sync_;
  std::map<TimerId, Timer> timers_;  // main thread only
  TimerId next_timer_ = 1;
  std::thread::id main_id_{};
  bool quit_ = false;
  std::uint64_t wake_gen_ = 0;
  LoopBackend* backend_ = nullptr;
};

inline MainLoop& Loop() { return MainLoop::Instance(); }

}  // namespace platform

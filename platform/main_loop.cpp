/*
 * Runs queued work on one bound main thread: workers Post tasks, Synchronize a task and wait for
 * it, or HandOver a task without waiting, and the main thread drains these in Dispatch along with
 * periodic timers. Run, PumpUntil and PumpPending first bind the calling thread as the main one. A
 * wake generation counter, guarded by mu_ and bumped by every wake, lets waiters notice wakes that
 * arrived while they were dispatching. With a backend set, Run hands the loop to it and timers are
 * scheduled through it.
 */
#include "platform/main_loop.h"

#include <algorithm>

namespace platform {

MainLoop& MainLoop::Instance() {
  // Never destroyed: a detached worker that is still ending while the
  // process exits may still wake the loop.
  static MainLoop* loop = new MainLoop;
  return *loop;
}

void MainLoop::BindToCurrentThread() {
  std::lock_guard lock(mu_);
  main_id_ = std::this_thread::get_id();
}

bool MainLoop::IsMainThread() const {
  std::lock_guard lock(mu_);
  return main_id_ == std::this_thread::get_id();
}

bool MainLoop::IsMainThreadOrUnbound() const {
  std::lock_guard lock(mu_);
  return main_id_ == std::thread::id() || main_id_ == std::this_thread::get_id();
}

// The caller must hold mu_; waiters compare against this generation, so a wake is not lost even
// when nobody is waiting yet.
void MainLoop::WakeLocked() {
  ++wake_gen_;
  cv_.notify_all();
  // Under the lock, so SetBackend(nullptr) returning means no worker is
  // still inside the old backend. Wake only queues, it never calls back.
  if (backend_) backend_->Wake();
}

void MainLoop::Post(Task task) {
  std::lock_guard lock(mu_);
  posted_.push_back(std::move(task));
  WakeLocked();
}

// Runs the task inline on the main thread; otherwise blocks until the main thread has run it, and
// an exception the task throws there is caught and rethrown here in the caller.
void MainLoop::Synchronize(Task task) {
  if (IsMainThread()) {
    task();
    return;
  }
  auto call = std::make_shared<SyncCall>();
  call->task = std::move(task);
  std::unique_lock lock(mu_);
  sync_.push_back(call);
  WakeLocked();
  sync_cv_.wait(lock, [&] { return call->done; });
  if (call->error) std::rethrow_exception(call->error);
}

// Like Synchronize without the wait: the caller returns as soon as the call is queued.
void MainLoop::HandOver(Task task) {
  if (IsMainThread()) {
    task();
    return;
  }
  auto call = std::make_shared<SyncCall>();
  call->task = std::move(task);
  call->waited = false;
  std::lock_guard lock(mu_);
  sync_.push_back(std::move(call));
  WakeLocked();
}

// The lock is released while a task runs, so the task may itself Post or Synchronize; done is set
// under mu_ so the waiter's predicate sees it, and notify_all wakes every waiter, each of which
// checks only its own call.
void MainLoop::ProcessSyncCalls() {
  for (;;) {
    std::shared_ptr<SyncCall> call;
    {
      std::lock_guard lock(mu_);
      if (sync_.empty()) return;
      call = std::move(sync_.front());
      sync_.pop_front();
    }
    if (!call->waited) {
      call->task();
      continue;
    }
    try {
      call->task();
    } catch (...) {
      call->error = std::current_exception();
    }
    {
      std::lock_guard lock(mu_);
      call->done = true;
    }
    sync_cv_.notify_all();
  }
}

bool MainLoop::RunQueuedOnce() {
  ProcessSyncCalls();
  std::deque<Task> batch;
  {
    std::lock_guard lock(mu_);
    // Swapping takes only what was posted so far, so tasks posted by this batch run in the next
    // round; sync calls are serviced between tasks so that a waiting worker is not held up for the
    // whole batch.
    batch.swap(posted_);
  }
  for (auto& task : batch) {
    task();
    ProcessSyncCalls();
  }
  return !batch.empty();
}

MainLoop::TimerId MainLoop::AddTimer(std::chrono::milliseconds period, Task tick) {
  // A period of zero or less is raised to one millisecond; the first tick comes one period from
  // now.
  period = std::max(period, std::chrono::milliseconds(1));
  TimerId id = next_timer_++;
  timers_[id] = Timer{period, Clock::now() + period, std::make_shared<Task>(std::move(tick))};
  if (backend_) backend_->ScheduleTimer(NextDue());
  Notify();
  return id;
}

void MainLoop::RemoveTimer(TimerId id) {
  timers_.erase(id);
  if (backend_) backend_->ScheduleTimer(NextDue());
}

std::optional<Clock::time_point> MainLoop::NextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, timer] : timers_)
    if (!next || timer.due < *next) next = timer.due;
  return next;
}

void MainLoop::RunDueTimers() {
  const auto now = Clock::now();
  // Ids are gathered first because a tick may add or remove timers while timers_ is being walked.
  std::vector<TimerId> due;
  for (const auto& [id, timer] : timers_)
    if (timer.due <= now) due.push_back(id);
  for (TimerId id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // removed by an earlier tick
    Timer& timer = it->second;
    timer.due += timer.period;
    // Example: with period 100, due 1000 and now 1350, due becomes 1100, which is still past, so
    // it is set to 1450 and the timer ticks once rather than four times.
    if (timer.due <= now) timer.due = now + timer.period;  // fell behind: skip, don't burst
    // The copy keeps the task alive if the tick removes its own timer.
    auto tick = timer.tick;
    (*tick)();
    ProcessSyncCalls();
  }
}

void MainLoop::Dispatch() {
  RunQueuedOnce();
  RunDueTimers();
  if (backend_) backend_->ScheduleTimer(NextDue());
}

void MainLoop::PumpPending() {
  BindToCurrentThread();
  Dispatch();
}

bool MainLoop::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  BindToCurrentThread();
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::uint64_t gen;
    {
      std::lock_guard lock(mu_);
      // The generation is read before dispatching, so a wake during Dispatch makes the wait below
      // return at once.
      gen = wake_gen_;
    }
    Dispatch();
    if (done()) return true;
    auto until = deadline;
    if (auto next = NextDue()) until = std::min(until, *next);
    // Past the deadline, the condition is checked once more and that result is returned.
    if (Clock::now() >= deadline) return done();
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, until, [&] { return wake_gen_ != gen; });
  }
}

void MainLoop::Run() {
  BindToCurrentThread();
  LoopBackend* backend;
  {
    std::lock_guard lock(mu_);
    quit_ = false;
    backend = backend_;
  }
  // With a backend, the backend runs the loop and Quit is forwarded to it.
  if (backend) {
    backend->ScheduleTimer(NextDue());
    backend->Run();
    return;
  }
  for (;;) {
    std::uint64_t gen;
    {
      std::lock_guard lock(mu_);
      if (quit_) return;
      gen = wake_gen_;
    }
    Dispatch();
    std::unique_lock lock(mu_);
    if (quit_) return;
    auto pred = [&] { return quit_ || wake_gen_ != gen; };
    if (auto next = NextDue())
      cv_.wait_until(lock, *next, pred);
    else
      cv_.wait(lock, pred);
  }
}

void MainLoop::Quit() {
  LoopBackend* backend;
  {
    std::lock_guard lock(mu_);
    quit_ = true;
    ++wake_gen_;
    cv_.notify_all();
    backend = backend_;
  }
  if (backend) backend->Quit();
}

void MainLoop::SetBackend(LoopBackend* backend) {
  std::lock_guard lock(mu_);
  backend_ = backend;
}

// Services only sync calls, not posted tasks or timers, until done returns true.
void MainLoop::WaitServicingSync(const std::function<bool()>& done) {
  for (;;) {
    std::uint64_t gen;
    {
      std::lock_guard lock(mu_);
      gen = wake_gen_;
    }
    ProcessSyncCalls();
    if (done()) return;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return wake_gen_ != gen; });
  }
}

void MainLoop::Notify() {
  std::lock_guard lock(mu_);
  WakeLocked();
}

}  // namespace platform

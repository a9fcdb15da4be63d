#include "platform/thread.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

namespace platform {

namespace {

std::string Demangled(const std::type_info* type) {
  if (type == nullptr) return "unknown exception";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : type->name();
}

// What a worker that ended by an exception leaves on stderr: type and text.
void ReportUncaught() {
  std::string what;
  try {
    throw;
  } catch (const std::exception& e) {
    what = Demangled(&typeid(e)) + ": " + e.what();
  } catch (...) {
    what = Demangled(abi::__cxa_current_exception_type());
  }
  std::fprintf(stderr, "parrotine: worker thread ended by an exception: %s\n", what.c_str());
  std::fflush(stderr);
}

}  // namespace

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
    // the process down; it is logged so that it is not lost.
    ReportUncaught();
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

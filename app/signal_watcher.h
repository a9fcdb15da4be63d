#pragma once
// Turns SIGINT, SIGTERM, SIGHUP and SIGUSR1 into calls on the main loop. The signals are
// blocked in the constructing thread (and so in every thread it starts
// afterwards) and read from a signalfd by a small watcher thread, so no
// work ever runs inside a signal handler.

#include <functional>
#include <thread>

namespace app {

class SignalWatcher {
 public:
  // Construct before any other thread is started. `on_signal` runs on the
  // main loop with the signal number.
  explicit SignalWatcher(std::function<void(int signo)> on_signal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  bool ok() const { return signal_fd_ >= 0 && stop_fd_ >= 0; }

 private:
  void Watch();

  std::function<void(int)> on_signal_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace app

/*
 * Blocks SIGINT, SIGTERM, SIGHUP and SIGUSR1 in the constructing thread, reads them from a
 * signalfd, and keeps an eventfd whose only use is to stop the watcher thread. The thread polls
 * both descriptors and posts each signal it reads to the main loop as a call of on_signal_. The
 * destructor wakes the thread through the eventfd, joins it, and only then closes the descriptors.
 */
#include "app/signal_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/main_loop.h"

namespace app {

SignalWatcher::SignalWatcher(std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  // The signals must be blocked before signalfd is opened, or they would go to their default
  // action instead of to the descriptor.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  // The thread is started only when both descriptors opened, so ok() false means no signal is ever
  // delivered.
  if (ok()) thread_ = std::thread([this] { Watch(); });
}

SignalWatcher::~SignalWatcher() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    while (write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (signal_fd_ >= 0) close(signal_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

void SignalWatcher::Watch() {
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request is checked first, so shutdown wins even when a signal is pending at the same
    // moment.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signo = static_cast<int>(info.ssi_signo);
        platform::Loop().Post([call = on_signal_, signo] { call(signo); });
      }
    }
  }
}

}  // namespace app

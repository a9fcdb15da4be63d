#include "sock_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/main_loop.h"

namespace socktest {

Listener::Listener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // SO_REUSEADDR lets ports from finished tests be bound again at once. Port 0 makes the kernel
  // pick the port, which getsockname then reads back into port_.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = testsupport::Loopback(0);
  bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd_, 16);
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

Listener::~Listener() { close(fd_); }

int Listener::Accept(std::chrono::milliseconds limit) {
  pollfd pfd{fd_, POLLIN, 0};
  // A timeout or a poll failure both give -1; accept4 can also return -1.
  if (poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string ReadExactly(int fd, std::size_t n, std::chrono::milliseconds limit) {
  std::string out;
  // The deadline is fixed once, so the remaining wait shrinks across partial reads instead of
  // restarting with each poll.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    // It never asks for more than the bytes still missing, so whatever follows stays in the socket
    // for the next script step.
    const ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

std::string ReadPumping(int fd, std::size_t n, std::chrono::milliseconds limit) {
  std::string out;
  std::atomic<bool> finished{false};
  // The read runs on a helper thread because the bytes it waits for are sent only while the main
  // loop runs, which Pump does here. Pump gets one second more than the read, so the reader
  // finishes first.
  std::thread reader([&] {
    out = ReadExactly(fd, n, limit);
    finished = true;
  });
  Pump([&] { return finished.load(); }, limit + 1000ms);
  reader.join();
  return out;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void CloseWithReset(int fd) {
  // Linger on with a zero timeout makes close drop unsent data and send a reset.
  linger lin{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
  close(fd);
}

ScriptedPeer::ScriptedPeer(std::vector<Step> script) : script_(std::move(script)) {
  // The thread starts in the body, after listener_ is bound, so port() is valid as soon as the
  // constructor returns.
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  // stop_ ends the drain loop in Run; a thread still waiting in Accept is only freed by its 5 s
  // timeout.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void ScriptedPeer::Run() {
  const int fd = listener_.Accept();
  if (fd < 0) {
    error_ = "no connection";
    done_ = true;
    return;
  }
  bool open = true;
  // The loop stops at the first failed step, and error_ keeps that step's index and, for Expect,
  // both byte strings in hex.
  for (std::size_t i = 0; i < script_.size() && error_.empty(); ++i) {
    const Step& step = script_[i];
    switch (step.kind) {
      case Step::kExpect: {
        const std::string got = ReadExactly(fd, step.bytes.size());
        if (got != step.bytes)
          error_ = "step " + std::to_string(i) + ": expected " + LowerHex(step.bytes) + " got " +
                   LowerHex(got);
        break;
      }
      case Step::kExpectHeader: {
        std::string got;
        // It reads one byte at a time so nothing past the blank line is consumed, and it stops at
        // 64 KiB or at end of stream.
        while (got.size() < 65536 &&
               (got.size() < 4 || got.compare(got.size() - 4, 4, "\r\n\r\n") != 0)) {
          const std::string byte = ReadExactly(fd, 1);
          if (byte.empty()) break;
          got += byte;
        }
        // The step fails when the header does not start with the given text or fewer than 4 bytes
        // arrived.
        if (got.compare(0, step.bytes.size(), step.bytes) != 0 || got.size() < 4)
          error_ = "step " + std::to_string(i) + ": header " + got;
        break;
      }
      case Step::kSend:
        if (!WriteAll(fd, step.bytes)) error_ = "step " + std::to_string(i) + ": write failed";
        break;
      case Step::kPause:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
        break;
      case Step::kClose:
        close(fd);
        // open tracks whether fd still needs polling and closing, so a scripted close is not
        // repeated below.
        open = false;
        break;
      case Step::kReset:
        CloseWithReset(fd);
        open = false;
        break;
    }
  }
  // done_ is raised before the drain, so Finish can return while the connection stays open and the
  // socket sees no end of stream.
  done_ = true;
  // Keep the connection until the test is over, reading what comes.
  while (open && !stop_) {
    pollfd pfd{fd, POLLIN, 0};
    // The 20 ms poll limits how long stop_ can go unnoticed.
    if (poll(&pfd, 1, 20) > 0) {
      char buf[4096];
      if (recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
  }
  if (open) close(fd);
}

std::string ScriptedPeer::Finish() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done_ && std::chrono::steady_clock::now() < deadline) PumpFor(10ms);
  return done_ ? error_ : "script did not finish";
}

EchoServer::EchoServer() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

EchoServer::~EchoServer() {
  const std::uint64_t one = 1;
  // Any nonzero eventfd write wakes Run's poll and makes it return.
  [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(wake_fd_);
}

void EchoServer::Run() {
  std::vector<int> clients;
  for (;;) {
    // The pollfd list is rebuilt each pass because clients change. Slot 0 is the wake fd, slot 1
    // the listener, and clients start at slot 2.
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents) {
      const int c = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        WriteAll(c, "HELLO\n");
        clients.push_back(c);
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char buf[65536];
      const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
      // On end of stream or error the client is closed and forgotten; the erase finds it because
      // each fd is in clients exactly once.
      if (n <= 0) {
        close(fds[i].fd);
        clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
      } else {
        WriteAll(fds[i].fd, std::string(buf, static_cast<std::size_t>(n)));
      }
    }
  }
  for (int c : clients) close(c);
}

// Destroying sockets that are still alive stops callbacks that capture this recorder; the weak
// pointers skip sockets already gone.
Recorder::~Recorder() {
  for (auto& weak : attached)
    if (auto thread = weak.lock()) static_cast<icq::TEventSocket*>(thread.get())->Destroy();
}

void Recorder::Attach(icq::TEventSocket& socket) {
  attached.push_back(socket.weak_from_this());
  // Attach overwrites the socket's handlers, so a test that sets a handler afterwards loses the
  // recorded event for it.
  socket.OnConnect = [this](icq::TObject*) { events.push_back("connect"); };
  socket.OnDataSent = [this](icq::TObject*) { events.push_back("sent"); };
  socket.OnDisconnect = [this](icq::TObject*) { events.push_back("disconnect"); };
  // LastErrorText is read at event time through the captured reference, so the socket must outlive
  // the event.
  socket.OnConnectError = [this, &socket](icq::TObject*) {
    events.push_back("connect-error:" + socket.LastErrorText);
  };
  socket.OnSocketError = [this](icq::TObject*, icq::TErrorType type, const std::string& text) {
    // Errors of any type other than ERR_SOCKET get "error?:", so expectations written with
    // "error:" catch the wrong type.
    events.push_back((type == icq::ERR_SOCKET ? "error:" : "error?:") + text);
  };
  socket.OnDataAvailable = [this](icq::TObject*, const void* buffer, std::uint32_t len) {
    const std::string chunk(static_cast<const char*>(buffer), len);
    data += chunk;
    // Each received chunk is its own event, so tests can see how the bytes were split or joined.
    events.push_back("data:" + chunk);
  };
}

bool Recorder::Has(const std::string& event) const {
  return std::find(events.begin(), events.end(), event) != events.end();
}

std::size_t Recorder::Count(const std::string& event) const {
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}

std::string Recorder::Joined() const {
  std::string out;
  for (const auto& e : events) out += (out.empty() ? "" : " | ") + e;
  return out;
}

}  // namespace socktest

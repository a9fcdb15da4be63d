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

std::string Hex(const std::string& text) {
  std::string out;
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // A ticking timer re-checks conditions that change without waking the loop
  // (a thread's last reference going away after it announced its end).
  auto& loop = platform::Loop();
  loop.BindToCurrentThread();
  const auto tick = loop.AddTimer(5ms, [] {});
  const bool result = loop.PumpUntil(done, limit);
  loop.RemoveTimer(tick);
  return result;
}

void Settle(std::chrono::milliseconds time) {
  platform::Loop().PumpUntil([] { return false; }, time);
}

namespace {
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}
}  // namespace

std::uint16_t UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

Listener::Listener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Loopback(0);
  bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd_, 16);
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

Listener::~Listener() { close(fd_); }

int Listener::Accept(std::chrono::milliseconds limit) {
  pollfd pfd{fd_, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string ReadExactly(int fd, std::size_t n, std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    const ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

std::string ReadPumping(int fd, std::size_t n, std::chrono::milliseconds limit) {
  std::string out;
  std::atomic<bool> finished{false};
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
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void CloseWithReset(int fd) {
  linger lin{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
  close(fd);
}

ScriptedPeer::ScriptedPeer(std::vector<Step> script) : script_(std::move(script)) {
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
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
  for (std::size_t i = 0; i < script_.size() && error_.empty(); ++i) {
    const Step& step = script_[i];
    switch (step.kind) {
      case Step::kExpect: {
        const std::string got = ReadExactly(fd, step.bytes.size());
        if (got != step.bytes)
          error_ = "step " + std::to_string(i) + ": expected " + ToHex(step.bytes) + " got " +
                   ToHex(got);
        break;
      }
      case Step::kExpectHeader: {
        std::string got;
        while (got.size() < 65536 && (got.size() < 4 || got.compare(got.size() - 4, 4, "\r\n\r\n") != 0)) {
          const std::string byte = ReadExactly(fd, 1);
          if (byte.empty()) break;
          got += byte;
        }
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
        open = false;
        break;
      case Step::kReset:
        CloseWithReset(fd);
        open = false;
        break;
    }
  }
  done_ = true;
  // Keep the connection until the test is over, reading what comes.
  while (open && !stop_) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 20) > 0) {
      char buf[4096];
      if (recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
  }
  if (open) close(fd);
}

std::string ScriptedPeer::Finish() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done_ && std::chrono::steady_clock::now() < deadline) Settle(10ms);
  return done_ ? error_ : "script did not finish";
}

EchoServer::EchoServer() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

EchoServer::~EchoServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(wake_fd_);
}

void EchoServer::Run() {
  std::vector<int> clients;
  for (;;) {
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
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

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& log_path,
                           std::uint16_t port)
    : log_path_(log_path) {
  pid_ = fork();
  if (pid_ == 0) {
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(log, 1);
    dup2(log, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(port);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (up) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
}

std::string ChildProcess::log() const {
  std::ifstream in(log_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDir::TempDir() {
  char pattern[] = "/tmp/parrotine-sock-XXXXXX";
  path_ = mkdtemp(pattern);
  chmod(path_.c_str(), 0777);  // proxies drop root and still write their logs here
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
  const std::string path = path_ + "/" + name;
  std::ofstream(path) << text;
  return path;
}

std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

Recorder::~Recorder() {
  for (auto& weak : attached)
    if (auto thread = weak.lock()) static_cast<icq::TEventSocket*>(thread.get())->Destroy();
}

void Recorder::Attach(icq::TEventSocket& socket) {
  attached.push_back(socket.weak_from_this());
  socket.OnConnect = [this](icq::TObject*) { events.push_back("connect"); };
  socket.OnDataSent = [this](icq::TObject*) { events.push_back("sent"); };
  socket.OnDisconnect = [this](icq::TObject*) { events.push_back("disconnect"); };
  socket.OnConnectError = [this, &socket](icq::TObject*) {
    events.push_back("connect-error:" + socket.LastErrorText);
  };
  socket.OnSocketError = [this](icq::TObject*, icq::TErrorType type, const std::string& text) {
    events.push_back((type == icq::ERR_SOCKET ? "error:" : "error?:") + text);
  };
  socket.OnDataAvailable = [this](icq::TObject*, const void* buffer, std::uint32_t len) {
    const std::string chunk(static_cast<const char*>(buffer), len);
    data += chunk;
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

/*
 * Starts and stops the loopback peers that the end-to-end client tests talk to: child processes
 * wired through pipes, a temporary directory for their files, the Python sandbox server and two
 * proxy programs. Child forks and execs a program, keeping the write end of its stdin pipe; its
 * stdout goes either to a pipe or to a log file. Destroying a Child closes that pipe, sends
 * SIGTERM and reaps the process. Sandbox reads the server's first stdout line to learn its ports
 * and token, then opens and authenticates one control connection that every Control call reuses.
 * Proxy factories write any configuration into a TempDir, start the program on a FreePort port and
 * poll it with WaitAccepting until it listens.
 */
#include "sandbox_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace sandbox_test {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // htonl and htons put the loopback address and the port in network byte order; port 0 asks bind
  // for any free port.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Returns a connected stream socket, or -1 when nothing accepts on the port.
int ConnectLoopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads a line from fd into pending; empty on timeout or end.
std::string ReadLineFrom(int fd, std::string& pending, std::chrono::milliseconds limit) {
  // The deadline is fixed once, so the whole call, across several reads, waits at most limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      // Bytes after the newline stay in pending for the next call, so a read that brings several
      // lines loses none.
      pending.erase(0, nl + 1);
      // A CRLF line ending is reduced to the bare text. An empty line in the stream also returns
      // "", the same as a timeout.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    // n == 0 is end of stream, meaning the peer closed.
    if (n <= 0) return {};
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& log_path,
             bool capture_stdout) {
  int in_pipe[2];
  int out_pipe[2] = {-1, -1};
  // O_CLOEXEC closes the pipe ends at exec; dup2 clears that flag on fds 0 and 1, so only the
  // duplicated ends reach the new program.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (capture_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) return;
  // The argument array and the log path are prepared before fork, so the child only makes system
  // calls between fork and exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* log = log_path.c_str();
  pid_ = fork();
  if (pid_ == 0) {
    const int log_fd = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(in_pipe[0], 0);
    dup2(capture_stdout ? out_pipe[1] : log_fd, 1);
    dup2(log_fd, 2);
    execv(args[0], args.data());
    // Reached only if execv fails; 127 becomes the exit status that Wait reports.
    _exit(127);
  }
  // The parent keeps only the write end of stdin. While it stays open the child never sees end of
  // input.
  close(in_pipe[0]);
  stdin_fd_ = in_pipe[1];
  if (capture_stdout) {
    // Closing the parent's copy of the write end lets ReadLine see end of stream once the child
    // exits.
    close(out_pipe[1]);
    stdout_fd_ = out_pipe[0];
  }
}

Child::~Child() {
  // Stdin is closed first, so a child that exits on stdin EOF can end before SIGTERM arrives.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (stdout_fd_ >= 0) close(stdout_fd_);
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // The process gets 3s to exit after SIGTERM; after that SIGKILL and a blocking waitpid make sure
  // it is reaped.
  if (Wait(3s) == -1) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

std::string Child::ReadLine(std::chrono::milliseconds limit) {
  if (stdout_fd_ < 0) return {};
  return ReadLineFrom(stdout_fd_, pending_, limit);
}

int Child::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A child ended by a signal reports 128. Clearing pid_ keeps the destructor from signalling
      // a pid that has already been reaped.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Polls every 20ms, so a 3s limit checks about 150 times.
    std::this_thread::sleep_for(20ms);
  }
}

bool WaitAccepting(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      // The probe connection is closed at once; only the listener's existence matters.
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(30ms);
  }
  return false;
}

std::uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  // Binding port 0 makes the kernel choose a port, which getsockname reads back. The socket is
  // closed before returning, so the caller's program can bind that port.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string FindProgram(const std::string& name) {
  // Only these directories are searched, in this order, and PATH is not consulted. The first
  // executable match wins.
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

TempDir::TempDir() {
  char pattern[] = "/tmp/parrotine-client-XXXXXX";
  // mkdtemp replaces the XXXXXX with a unique suffix. When it fails, path_ stays empty.
  if (mkdtemp(pattern) != nullptr) path_ = pattern;
  chmod(path_.c_str(), 0777);  // proxies that drop root still write their logs here
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The directory is removed recursively, and any error is dropped so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
  const std::string path = path_ + "/" + name;
  // An existing file of that name is overwritten.
  std::ofstream(path) << text;
  return path;
}

Sandbox::Sandbox(const std::vector<std::string>& accounts) {
  std::vector<std::string> argv = {FindProgram("python3"),
                                   std::string(PARROTINE_SANDBOX_DIR) + "/oscar_sandbox.py",
                                   "--exit-on-stdin-eof"};
  for (const auto& a : accounts) {
    argv.push_back("--account");
    argv.push_back(a);
  }
  child_ = new Child(argv, dir_.path() + "/sandbox.log", true);
  // "SANDBOX login=N session=N control=N token=HEX"
  const std::string line = child_->ReadLine(15s);
  unsigned login = 0, session = 0, control = 0;
  char token[65] = {};
  // All four fields must parse. The token takes at most 64 lowercase hex characters, and token[65]
  // leaves room for the terminator. On any failure login_port stays 0, so ready() is false.
  if (std::sscanf(line.c_str(), "SANDBOX login=%u session=%u control=%u token=%64[0-9a-f]", &login,
                  &session, &control, token) != 4)
    return;
  control_fd_ = ConnectLoopback(static_cast<std::uint16_t>(control));
  if (control_fd_ < 0) return;
  token_ = token;
  // The control port serves a connection only after it has shown the token.
  if (Control("TOKEN " + token_) != "OK") {
    close(control_fd_);
    control_fd_ = -1;
    return;
  }
  // The ports are set only after the token has been accepted, so ready() implies a working control
  // connection.
  login_port = static_cast<std::uint16_t>(login);
  session_port = static_cast<std::uint16_t>(session);
  control_port = static_cast<std::uint16_t>(control);
}

Sandbox::~Sandbox() {
  if (control_fd_ >= 0) close(control_fd_);
  // Deleting child_ closes the server's stdin and terminates it.
  delete child_;
}

std::string Sandbox::Control(const std::string& line) {
  if (control_fd_ < 0) return "ERR no control connection";
  const std::string out = line + "\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE. A partial
  // send also counts as failure.
  if (send(control_fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
    return "ERR send";
  // pending_ is shared by every call, so reply bytes that arrive early are kept for the next
  // command.
  return ReadLineFrom(control_fd_, pending_, 60s);
}

Proxy Proxy::Socks5(const std::string& user, const std::string& pass) {
  Proxy p;
  const std::string exe = FindProgram("microsocks");
  if (exe.empty()) {
    p.why_not = "microsocks is not installed";
    return p;
  }
  p.dir_ = std::make_unique<TempDir>();
  p.port = FreePort();
  std::vector<std::string> argv = {exe, "-i", "127.0.0.1", "-p", std::to_string(p.port)};
  // Credentials are added whenever user is non-empty; pass is passed as given.
  if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", pass});
  p.log_path = p.dir_->path() + "/microsocks.log";
  p.child_ = std::make_unique<Child>(argv, p.log_path, false);
  p.ready_ = WaitAccepting(p.port, 10s);
  if (!p.ready_) p.why_not = "microsocks did not start";
  return p;
}

Proxy Proxy::Https() {
  Proxy p;
  const std::string exe = FindProgram("tinyproxy");
  if (exe.empty()) {
    p.why_not = "tinyproxy is not installed";
    return p;
  }
  p.dir_ = std::make_unique<TempDir>();
  p.port = FreePort();
  // No ConnectPort line: CONNECT may reach any port.
  std::ostringstream conf;
  p.log_path = p.dir_->path() + "/tinyproxy.log";
  conf << "Port " << p.port << "\n"
       << "Listen 127.0.0.1\n"
       << "Timeout 60\n"
       << "Allow 127.0.0.1\n"
       << "MaxClients 20\n"
       << "LogLevel Info\n"
       << "LogFile \"" << p.log_path << "\"\n"
       << "PidFile \"" << p.dir_->path() << "/tinyproxy.pid\"\n";
  const std::string path = p.dir_->Write("tinyproxy.conf", conf.str());
  // -d keeps tinyproxy in the foreground, so the Child's pid is the proxy itself and its
  // termination stops the proxy. The program's own output goes to tinyproxy.out, apart from its
  // LogFile.
  p.child_ = std::make_unique<Child>(std::vector<std::string>{exe, "-d", "-c", path},
                                     p.dir_->path() + "/tinyproxy.out", false);
  p.ready_ = WaitAccepting(p.port, 10s);
  if (!p.ready_) p.why_not = "tinyproxy did not start";
  return p;
}

// Members are destroyed in reverse order: child_ stops the proxy before dir_ removes the files it
// writes.
Proxy::~Proxy() = default;

}  // namespace sandbox_test

/*
 * Starts a test's helper program with fork and execvpe, sends its stdout and stderr to files or
 * its stdout to a pipe, and ends it when the ChildProcess object is destroyed. The constructor
 * builds argv and the environment, forks, and in the child redirects descriptors before exec. The
 * parent keeps the write end of a stdin pipe and the read end of a stdout pipe. Wait reaps the
 * child and sets pid_ to -1, which Signal, WaitAccepting and the destructor check, so the process
 * is reaped at most once. ReadLine keeps unread bytes in pending_ between calls.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/ports.h"
#include "support/temp_dir.h"

extern char** environ;

namespace testsupport {

using namespace std::chrono_literals;

namespace {

// This process's environment with `extra` added; an entry of the same name is replaced.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so entry "HOME=/root" gives "HOME=", which matches an extra
    // "HOME=..." but not one starting "HOMEDIR=".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || x.compare(0, name.size(), name) == 0;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& log_path,
                           unsigned flags)
    : ChildProcess(argv, log_path, "", {}, flags) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& out_path,
                           const std::string& err_path, const std::vector<std::string>& env_extra,
                           unsigned flags)
    : out_path_(out_path), err_path_(err_path) {
  const bool capture = flags & kCaptureStdout;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  // A failed pipe leaves pid_ at -1, so the object acts like a process that has already ended.
  if ((flags & kKeepStdin) && pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (capture && pipe2(out_pipe, O_CLOEXEC) != 0) return;
  // Everything the child needs is made before fork: it only calls
  // async-signal-safe functions.
  std::vector<std::string> env = Environment(env_extra);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // These pointers point into argv and env, which both live across fork, so the child can use them
  // without allocating.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* err = err_path_.empty() ? nullptr : err_path_.c_str();
  pid_ = fork();
  if (pid_ == 0) {
    // The output file is created and truncated even when stdout is captured, and stderr still goes
    // to it when no err path is given.
    const int out_fd = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err_fd = err ? open(err, O_WRONLY | O_CREAT | O_TRUNC, 0666) : out_fd;
    // Exit codes 126 (a log file could not be opened) and 127 (exec failed) are what Wait reports
    // for a child that never ran the program.
    if (out_fd < 0 || err_fd < 0) _exit(126);
    if (in_pipe[0] >= 0) dup2(in_pipe[0], 0);
    dup2(capture ? out_pipe[1] : out_fd, 1);
    dup2(err_fd, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The child's copy of the write end is closed at exec by O_CLOEXEC, so the child sees end of
  // file on stdin once stdin_fd_ is closed here.
  if (in_pipe[0] >= 0) {
    close(in_pipe[0]);
    stdin_fd_ = in_pipe[1];
  }
  if (out_pipe[0] >= 0) {
    close(out_pipe[1]);
    stdout_fd_ = out_pipe[0];
  }
}

ChildProcess::~ChildProcess() {
  // Closing stdin first lets a child that ends with its input exit on its own before the SIGTERM.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (stdout_fd_ >= 0) close(stdout_fd_);
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Wait also returns -1 for a child that died by the signal, but then pid_ is already -1, so only
  // a child still running after 3 s gets SIGKILL and a blocking reap.
  if (Wait(3s) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::Signal(int signo) {
  if (pid_ > 0) kill(pid_, signo);
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // The child is polled with WNOHANG every 20 ms until the deadline. A limit of 0 checks exactly
    // once.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(20ms);
  }
}

std::string ChildProcess::ReadLine(std::chrono::milliseconds limit) {
  if (stdout_fd_ < 0) return {};
  return testsupport::ReadLine(stdout_fd_, pending_, limit);
}

bool ChildProcess::WaitAccepting(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Wait(0ms) reaps a child that has already exited, so a crash ends the wait on the next round
    // rather than after the whole limit.
    if (pid_ > 0) Wait(0ms);
    if (pid_ <= 0) return false;
    if (testsupport::WaitAccepting(port, 50ms)) return true;
  }
  return false;
}

std::string ChildProcess::Log() const {
  std::string text = ReadFile(out_path_);
  if (!err_path_.empty()) text += ReadFile(err_path_);
  return text;
}

// Only these fixed directories are searched, in this order, and PATH is not. The first executable
// match wins.
std::string FindProgram(const std::string& name) {
  for (const char* dir :
       {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

}  // namespace testsupport

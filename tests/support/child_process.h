#pragma once
// A child process the test started; ended (SIGTERM, then SIGKILL) and
// reaped when the object goes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  enum Flags : unsigned {
    // stdout is a pipe read by ReadLine instead of the output file.
    kCaptureStdout = 1,
    // stdin is a pipe held open until destruction (for children that end
    // when their stdin does).
    kKeepStdin = 2,
  };

  // argv[0] is a path or a name looked up on PATH. stdout and stderr go to
  // log_path.
  ChildProcess(const std::vector<std::string>& argv, const std::string& log_path,
               unsigned flags = 0);
  // stdout to out_path, stderr to err_path; `env` holds "NAME=value"
  // entries added to (or replacing those of) this process's environment.
  ChildProcess(const std::vector<std::string>& argv, const std::string& out_path,
               const std::string& err_path, const std::vector<std::string>& env = {},
               unsigned flags = 0);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  void Signal(int signo);
  // The exit code once it ends; -1 when it did not end in time or died by a signal.
  int Wait(std::chrono::milliseconds limit);
  // One line of the captured stdout, without the line end; empty on timeout.
  std::string ReadLine(std::chrono::milliseconds limit);
  // Whether 127.0.0.1:port accepts within the limit; false as soon as the child ends.
  bool WaitAccepting(std::uint16_t port, std::chrono::milliseconds limit);
  // What the child wrote to its stdout and stderr files.
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
  std::string out_path_;
  std::string err_path_;
};

// The path of an installed program, empty when it is missing.
std::string FindProgram(const std::string& name);

}  // namespace testsupport

/*
 * Starts local proxy servers for tests through factories that each return a Proxy owning a
 * temporary folder, a chosen loopback port and the child process serving it. Each factory looks up
 * its program, writes any config into the folder, then calls Start, which runs the proxy and waits
 * for its port. When a program is missing or a step fails, why_not says why and the proxy is
 * returned unstarted. Log gathers the output of the server, the proxy and its log file. SshDynamic
 * runs two processes: an sshd and an ssh client whose dynamic forward is the proxy port.
 */
#include "support/proxies.h"

#include <sys/stat.h>

#include <cstdlib>

#include "support/ports.h"

namespace testsupport {

using namespace std::chrono_literals;

Proxy::~Proxy() = default;

void Proxy::Start(const std::vector<std::string>& argv, const std::string& out_name) {
  // stdout and stderr both go to out_name in the folder. The port gets up to 10 s to accept, and
  // the wait stops early if the child exits.
  child_ = std::make_unique<ChildProcess>(argv, dir_->path() + "/" + out_name);
  ready_ = child_->WaitAccepting(port, 10s);
  if (!ready_) why_not = argv[0] + " did not start";
}

std::string Proxy::Log() const {
  std::string text;
  // Each part is added only when it exists, so an unstarted proxy yields what little it has,
  // possibly an empty string.
  if (server_) text += server_->Log();
  if (child_) text += child_->Log();
  if (!log_path.empty()) text += ReadFile(log_path);
  return text;
}

Proxy Proxy::Dante() {
  Proxy p;
  const std::string exe = FindProgram("danted");
  if (exe.empty()) {
    p.why_not = "danted is not installed";
    return p;
  }
  p.dir_ = std::make_unique<TempDir>(true);
  p.port = FreePort();
  p.log_path = p.dir_->path() + "/danted.log";
  const std::string conf = p.dir_->Write(
      "danted.conf", "logoutput: " + p.log_path + "\n" +
                         "internal: 127.0.0.1 port = " + std::to_string(p.port) + "\n" +
                         "external: 127.0.0.1\n"
                         "socksmethod: none\n"
                         "clientmethod: none\n"
                         "user.privileged: root\n"
                         "user.unprivileged: nobody\n"
                         "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                         "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n");
  p.Start({exe, "-f", conf, "-N", "1"}, "danted.out");
  return p;
}

Proxy Proxy::Socks5(const std::string& user, const std::string& pass) {
  Proxy p;
  const std::string exe = FindProgram("microsocks");
  if (exe.empty()) {
    p.why_not = "microsocks is not installed";
    return p;
  }
  p.dir_ = std::make_unique<TempDir>(true);
  p.port = FreePort();
  std::vector<std::string> argv = {exe, "-i", "127.0.0.1", "-p", std::to_string(p.port)};
  // Credentials are passed only when a user is given; an empty user means a proxy without
  // authentication.
  if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", pass});
  p.log_path = p.dir_->path() + "/microsocks.log";
  p.Start(argv, "microsocks.log");
  return p;
}

Proxy Proxy::Https(const std::string& user, const std::string& pass) {
  Proxy p;
  const std::string exe = FindProgram("tinyproxy");
  if (exe.empty()) {
    p.why_not = "tinyproxy is not installed";
    return p;
  }
  p.dir_ = std::make_unique<TempDir>(true);
  p.port = FreePort();
  p.log_path = p.dir_->path() + "/tinyproxy.log";
  // No ConnectPort line: CONNECT may reach any port. Run as root it drops
  // to nobody, who still writes the log into the open folder.
  std::string conf = "User nobody\nGroup nogroup\nPort " + std::to_string(p.port) +
                     "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                     "LogLevel Info\nLogFile \"" +
                     p.log_path +
                     "\"\n"
                     "PidFile \"" +
                     p.dir_->path() + "/tinyproxy.pid\"\n";
  // BasicAuth is added only for a non-empty user, so the same factory also gives an open proxy.
  if (!user.empty()) conf += "BasicAuth " + user + " " + pass + "\n";
  const std::string path = p.dir_->Write("tinyproxy.conf", conf);
  p.Start({exe, "-d", "-c", path}, "tinyproxy.out");
  return p;
}

Proxy Proxy::SshDynamic() {
  Proxy p;
  const std::string sshd = FindProgram("sshd");
  const std::string ssh = FindProgram("ssh");
  const std::string keygen = FindProgram("ssh-keygen");
  if (sshd.empty() || ssh.empty() || keygen.empty()) {
    p.why_not = "sshd, ssh or ssh-keygen is not installed";
    return p;
  }
  p.dir_ = std::make_unique<TempDir>(true);
  const std::string d = p.dir_->path();
  // Two ed25519 key pairs with empty passphrases are made, one for the host and one for the
  // client. A failure of either stops the setup.
  for (const char* key : {"host", "user"}) {
    if (std::system(
            (keygen + " -q -t ed25519 -N '' -f " + d + "/" + key + " >/dev/null").c_str()) != 0) {
      p.why_not = "ssh-keygen failed";
      return p;
    }
  }
  // The client's public key becomes the only authorized key, so ssh logs in with the private user
  // key and no password.
  p.dir_->Write("authorized_keys", p.dir_->Read("user.pub"));
  // The result is not checked, so an existing directory does not stop the setup.
  mkdir("/run/sshd", 0755);  // privilege separation directory
  const std::uint16_t sshd_port = FreePort();
  const std::string conf = p.dir_->Write(
      "sshd_config", "ListenAddress 127.0.0.1\nPort " + std::to_string(sshd_port) + "\nHostKey " +
                         d + "/host\nAuthorizedKeysFile " + d +
                         "/authorized_keys\nPermitRootLogin prohibit-password\n"
                         "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                         "StrictModes no\nUsePAM no\nPidFile " +
                         d +
                         "/sshd.pid\n"
                         "AllowTcpForwarding yes\n");
  // sshd runs in the foreground (-D) with its log on stderr (-e), which ChildProcess writes to
  // sshd.log.
  p.server_ = std::make_unique<ChildProcess>(std::vector<std::string>{sshd, "-f", conf, "-D", "-e"},
                                             d + "/sshd.log");
  // The client starts only after sshd accepts; before that, ssh would fail to connect and exit.
  if (!p.server_->WaitAccepting(sshd_port, 10s)) {
    p.why_not = "sshd did not start";
    return p;
  }
  p.port = FreePort();
  // BatchMode rules out prompts, host key checks are off because the host key is new on each run,
  // and ExitOnForwardFailure makes ssh exit when the SOCKS port cannot be opened, so Start gives
  // up at once rather than after 10 s.
  p.Start({ssh, "-N", "-D", "127.0.0.1:" + std::to_string(p.port), "-p", std::to_string(sshd_port),
           "-i", d + "/user", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
           "UserKnownHostsFile=/dev/null", "-o", "ExitOnForwardFailure=yes", "root@127.0.0.1"},
          "ssh.log");
  return p;
}

}  // namespace testsupport

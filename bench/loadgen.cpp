// Load generator for the headless bot. It plays the login and session
// servers on 127.0.0.1, starts `parrotine --headless` against them with a
// reply table of --rows rows, signs it on, then streams channel-1 messages
// (SNAC 4/7) from many senders, at fixed offered rates and as fast as
// possible, and reads the alarm and the reply (two SNAC 4/6) of each.
// The floor is a minimal relay on the same loopback that answers each
// frame with two frames of the bot's sizes and does no protocol work.
//
// It writes its own bytes from the wire layout and links none of our code.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The bot is started with this UIN and the login reply returns it in TLV 1.
constexpr std::uint32_t kBotUin = 500000;
// Passed as --alarm; every 4/6 addressed to this UIN is counted as an alarm, not as a reply.
constexpr std::uint32_t kAlarmUin = 111111;
// Message n comes from kFirstSender plus n modulo the sender count.
constexpr std::uint32_t kFirstSender = 200000;
// Given to the bot through the PARROTINE_PASSWORD environment variable of the child, not on its
// command line.
constexpr char kPassword[] = "loadgen";

// The strerror suffix is added only when errno is nonzero.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "loadgen: %s%s%s\n", what.c_str(), errno ? ": " : "",
               errno ? std::strerror(errno) : "");
  std::exit(1);
}

// steady_clock is monotonic, so only differences of these values mean anything; they give
// latencies and wall times.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// --- bytes ----------------------------------------------------------------

void U8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
// Big-endian: high byte first; e.g. 0x1234 writes 0x12 then 0x34, and U8 keeps only the low 8 bits
// through the cast.
void U16(Bytes& b, unsigned v) {
  U8(b, v >> 8);
  U8(b, v);
}
// Two big-endian halves, so 0xAABBCCDD goes out as AA BB CC DD.
void U32(Bytes& b, std::uint32_t v) {
  U16(b, v >> 16);
  U16(b, v & 0xFFFF);
}
void Raw(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// TLV layout: 16-bit type, 16-bit length of the value, then the value bytes.
void Tlv(Bytes& b, unsigned type, const Bytes& value) {
  U16(b, type);
  U16(b, static_cast<unsigned>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}

// FLAP frame: marker 0x2A, channel, sequence, length, data.
void Flap(Bytes& out, unsigned channel, std::uint16_t& seq, const Bytes& data) {
  // seq is post-incremented, so frames built with the same counter carry consecutive numbers; as a
  // uint16 it wraps after 65535.
  U8(out, 0x2A);
  U8(out, channel);
  U16(out, seq++);
  U16(out, static_cast<unsigned>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// A 10-byte SNAC header: family, subtype, zero flags, request id; callers append the body after
// it.
Bytes Snac(unsigned family, unsigned subtype, std::uint32_t reqid = 0) {
  Bytes b;
  U16(b, family);
  U16(b, subtype);
  U16(b, 0);
  U32(b, reqid);
  return b;
}

// Channel-1 message to the bot (4/7): cookie, channel 1, sender, warning,
// four fixed TLVs, TLV 2 with the features and one text fragment.
void IncomingMessage(Bytes& out, std::uint16_t& seq, std::uint32_t n, std::uint32_t sender,
                     const std::string& text) {
  Bytes d = Snac(4, 7);
  // Message index and the fixed word together fill the 8-byte cookie, so the index sits in its
  // first half.
  U32(d, n);
  U32(d, 0x4C47454E);  // cookie
  U16(d, 1);
  // The sender UIN goes out as decimal text after a one-byte length.
  const std::string uin = std::to_string(sender);
  U8(d, static_cast<unsigned>(uin.size()));
  Raw(d, uin);
  U16(d, 0);  // warning level
  // Count of the TLVs that follow, matching the four written next.
  U16(d, 4);  // fixed TLVs
  Tlv(d, 0x0001, {0x00, 0x50});
  Tlv(d, 0x0006, {0, 0, 0, 0});
  Tlv(d, 0x000F, {0, 0, 0, 0});
  Tlv(d, 0x0003, {0x5A, 0, 0, 0});
  Bytes block;
  // The features TLV and the text fragment are built separately and then wrapped as the value of
  // TLV 2.
  Tlv(block, 0x0501, {0x01});
  // Two 16-bit fields, charset and subset, precede the raw text bytes.
  Bytes frag = {0, 0, 0, 0};  // charset 0, subset 0
  frag.insert(frag.end(), text.begin(), text.end());
  Tlv(block, 0x0101, frag);
  Tlv(d, 0x0002, block);
  // SNACs travel on FLAP channel 2.
  Flap(out, 2, seq, d);
}

// --- sockets --------------------------------------------------------------

int Listen(std::uint16_t& port) {
  // SOCK_CLOEXEC keeps the listener out of the bot, which is started later by fork and execv.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // addr has port 0 from zero-initialisation, so the kernel picks a free port; getsockname reads
  // it back into `port`.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 4) != 0)
    Die("listen");
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Disabling Nagle sends each small frame at once instead of holding it for batching, which would
// add to measured latencies.
void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Waits up to timeout_ms for a pending connection; a timeout or poll error ends the program before
// accept4 is tried.
int Accept(int listener, int timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) Die("no connection from the bot");
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) Die("accept");
  NoDelay(fd);
  return fd;
}

// Loops over partial sends; EINTR retries, and MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE.
void WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) Die("send");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}
void WriteAll(int fd, const Bytes& b) { WriteAll(fd, b.data(), b.size()); }

// data holds the frame body without the 6-byte FLAP header.
struct Frame {
  unsigned channel = 0;
  Bytes data;
  // Frames shorter than 4 bytes report family and subtype 0, which no handler in the sign-on loop
  // matches.
  unsigned family() const { return data.size() >= 4 ? (data[0] << 8) | data[1] : 0; }
  unsigned subtype() const { return data.size() >= 4 ? (data[2] << 8) | data[3] : 0; }
};

// Reads whole FLAP frames from a blocking socket, for the login steps.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  // A whole buffered frame is returned before any new read; otherwise it polls and appends. A
  // timeout, error or peer close gives nullopt and keeps any partial bytes in buf_.
  std::optional<Frame> Next(int timeout_ms = 5000) {
    for (;;) {
      if (buf_.size() >= 6) {
        // Length is bytes 4 and 5, big-endian; e.g. 00 0E means 14 body bytes, so the frame is
        // whole once 20 bytes are buffered.
        const std::size_t len = (buf_[4] << 8) | buf_[5];
        if (buf_[0] != 0x2A) Die("bad FLAP marker from the bot");
        if (buf_.size() >= 6 + len) {
          Frame f;
          f.channel = buf_[1];
          f.data.assign(buf_.begin() + 6, buf_.begin() + 6 + static_cast<long>(len));
          // Consumed bytes are erased so the next frame starts at buf_[0].
          buf_.erase(buf_.begin(), buf_.begin() + 6 + static_cast<long>(len));
          return f;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
      std::uint8_t tmp[4096];
      const ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return std::nullopt;
      buf_.insert(buf_.end(), tmp, tmp + n);
    }
  }

 private:
  int fd_;
  Bytes buf_;
};

// --- the bot process ------------------------------------------------------

struct ProcStat {
  double cpu_s = 0;    // user + system of every thread so far (stat, 10 ms steps)
  double sched_s = 0;  // run time of the live threads (schedstat, ns)
  long hwm_kb = 0;     // VmHWM
  long rss_kb = 0;     // VmRSS
  // From the Threads: line of status.
  int threads = 0;
  // Entries in /proc/<pid>/fd, one per open descriptor.
  int fds = 0;
};

// Files that cannot be opened or parsed leave their fields at zero.
ProcStat ReadStat(pid_t pid) {
  ProcStat s;
  const std::string dir = "/proc/" + std::to_string(pid);
  {
    std::ifstream f(dir + "/stat");
    std::string line;
    std::getline(f, line);
    // The last ')' is used because the command name in parentheses may itself contain spaces or
    // ')'.
    const auto close = line.rfind(')');
    if (close != std::string::npos) {
      // Skipping ") " makes the first token field 3; counting from there, fields 14 and 15 are
      // utime and stime in clock ticks.
      std::istringstream in(line.substr(close + 2));
      std::string field;
      unsigned long utime = 0, stime = 0;
      for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
      }
      // Ticks become seconds; e.g. 250 ticks at 100 ticks per second give 2.5 s.
      s.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  {
    std::ifstream f(dir + "/status");
    std::string key;
    // Reads status token by token; after a known key the next token is its number, in kB for the
    // memory lines.
    while (f >> key) {
      if (key == "VmHWM:") f >> s.hwm_kb;
      if (key == "VmRSS:") f >> s.rss_kb;
      if (key == "Threads:") f >> s.threads;
    }
  }
  // The first number in each task's schedstat is that thread's run time in ns; skipping names
  // starting with '.' drops "." and "..".
  if (DIR* d = opendir((dir + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(dir + "/task/" + e->d_name + "/schedstat");
      unsigned long long ns = 0;
      if (f >> ns) s.sched_s += static_cast<double>(ns) / 1e9;
    }
    closedir(d);
  }
  if (DIR* d = opendir((dir + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++s.fds;
    closedir(d);
  }
  return s;
}

// Command(r) and Reply(r) are the text pair of table row r; messages send Command(row).
std::string Command(int row) { return "command " + std::to_string(row); }
std::string Reply(int row) { return "reply to command " + std::to_string(row); }

// base.orb: per row the command, the reply and an empty line, CR LF each.
void WriteTable(const std::string& path, int rows) {
  // Binary mode keeps the CR LF pairs exactly as written.
  std::ofstream f(path, std::ios::binary);
  for (int r = 0; r < rows; ++r) f << Command(r) << "\r\n" << Reply(r) << "\r\n\r\n";
  // Checked once after all rows, since a failed stream stays failed.
  if (!f) Die("cannot write " + path);
}

pid_t StartBot(const std::string& bot, std::uint16_t login_port, const std::string& table,
               const std::string& log, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {bot,
                                   "--headless",
                                   "--no-direct",
                                   "--uin",
                                   std::to_string(kBotUin),
                                   "--alarm",
                                   std::to_string(kAlarmUin),
                                   "--server",
                                   "127.0.0.1:" + std::to_string(login_port),
                                   "--table",
                                   table,
                                   "--language",
                                   "en"};
  // Extra --bot-arg values follow the fixed arguments.
  args.insert(args.end(), extra.begin(), extra.end());
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    // In the child the bot's stderr goes to the log; if execv fails, _exit(127) ends the child
    // without running the parent's cleanup.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) dup2(out, STDERR_FILENO);
    setenv("PARROTINE_PASSWORD", kPassword, 1);
    std::vector<char*> argv;
    // argv points into the strings of args, which live until execv replaces the process image.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bot.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Rate classes that never pace: window 1, every level 0, current and
// maximum as high as they go.
Bytes RateInfo(std::uint32_t reqid) {
  // Count 5, then per class its id, eight 32-bit values and one byte; the second loop lists each
  // class with zero member pairs.
  Bytes d = Snac(1, 7, reqid);
  U16(d, 5);
  for (unsigned cls = 1; cls <= 5; ++cls) {
    U16(d, cls);
    for (std::uint32_t v : {1u, 0u, 0u, 0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u}) U32(d, v);
    U8(d, 0);
  }
  for (unsigned cls = 1; cls <= 5; ++cls) {
    U16(d, cls);
    U16(d, 0);
  }
  return d;
}

// Bytes 6 to 9 of the SNAC header; replies echo it so the bot can match them to its requests.
std::uint32_t ReqId(const Frame& f) {
  return (static_cast<std::uint32_t>(f.data[6]) << 24) | (f.data[7] << 16) | (f.data[8] << 8) |
         f.data[9];
}

struct SignOn {
  // The session socket and FLAP sequence that the phases continue with.
  int fd = -1;
  std::uint16_t seq = 0;
  double start_to_online_ms = 0;
  double connect_to_online_ms = 0;
};

// Plays the login server and the session server up to the client-ready packet.
SignOn SignOnBot(int login_listener, int session_listener, std::uint16_t session_port,
                 std::int64_t started_ns) {
  SignOn s;
  // One sequence counter runs across both connections and is handed on in s.seq.
  std::uint16_t seq = 0x1000;
  const int login = Accept(login_listener, 10000);
  const std::int64_t connected_ns = NowNs();
  Bytes out;
  // A channel-1 frame with version 1 opens the login exchange; the bot must answer on channel 1.
  Flap(out, 1, seq, {0, 0, 0, 1});
  WriteAll(login, out);
  FrameReader lr(login);
  auto f = lr.Next();
  if (!f || f->channel != 1) Die("no password login");
  const Bytes cookie(256, 0xC5);
  Bytes d;
  // TLV 1 with the UIN, TLV 5 with the session address and TLV 6 with the cookie, sent on channel
  // 4 to end the login exchange.
  Tlv(d, 0x0001, Bytes(std::to_string(kBotUin).begin(), std::to_string(kBotUin).end()));
  const std::string address = "127.0.0.1:" + std::to_string(session_port);
  Tlv(d, 0x0005, Bytes(address.begin(), address.end()));
  Tlv(d, 0x0006, cookie);
  out.clear();
  Flap(out, 4, seq, d);
  WriteAll(login, out);

  // The session connection is awaited before the login socket is closed.
  const int session = Accept(session_listener, 10000);
  close(login);
  out.clear();
  Flap(out, 1, seq, {0, 0, 0, 1});
  WriteAll(session, out);
  FrameReader sr(session);
  f = sr.Next();
  if (!f || f->channel != 1) Die("no cookie login");
  // 1/3 lists the families the server offers.
  d = Snac(1, 3);
  for (unsigned fam : {1, 2, 3, 4, 6, 9, 0xA, 0xB, 0x13, 0x15}) U16(d, fam);
  out.clear();
  Flap(out, 2, seq, d);
  WriteAll(session, out);
  // Answers only 1/0x17, 1/6 and 9/2; other channel-2 SNACs get no answer and other channels are
  // skipped. Client ready, 1/2, ends the loop.
  for (;;) {
    f = sr.Next();
    if (!f) Die("the bot stopped during sign-on");
    if (f->channel != 2) continue;
    const unsigned fam = f->family(), sub = f->subtype();
    out.clear();
    if (fam == 1 && sub == 0x17) {
      // 1/0x18 returns the body the bot sent after its 10-byte header, with the same request id.
      d = Snac(1, 0x18, ReqId(*f));
      d.insert(d.end(), f->data.begin() + 10, f->data.end());
      Flap(out, 2, seq, d);
    } else if (fam == 1 && sub == 6) {
      Flap(out, 2, seq, RateInfo(ReqId(*f)));
    } else if (fam == 9 && sub == 2) {
      d = Snac(9, 3, ReqId(*f));
      Tlv(d, 1, {0, 0xA0});
      Tlv(d, 2, {0, 0xA0});
      Flap(out, 2, seq, d);
    } else if (fam == 1 && sub == 2) {
      break;  // client ready: online
    }
    if (!out.empty()) WriteAll(session, out);
  }
  // Both times end at client ready: one from before the fork, one from the login accept.
  const std::int64_t online_ns = NowNs();
  s.fd = session;
  s.seq = seq;
  s.start_to_online_ms = static_cast<double>(online_ns - started_ns) / 1e6;
  s.connect_to_online_ms = static_cast<double>(online_ns - connected_ns) / 1e6;
  return s;
}

// --- phases ---------------------------------------------------------------

struct Result {
  std::string name;
  // Offered messages per second, as written in the table.
  double offered = 0;  // msgs/s, 0: as fast as possible
  // wrong counts replies not addressed to the sender of the message they are matched to.
  std::uint64_t sent = 0, answered = 0, alarms = 0, wrong = 0;
  // wall_s runs from phase start to the last reply; cpu_s is the bot's CPU time over the phase.
  double wall_s = 0, cpu_s = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  long hwm_kb = 0;
};

// The sender UIN and the text of message n; the receiver checks the reply
// goes back to that sender.
std::uint32_t SenderOf(std::uint64_t n, int senders) {
  // Round robin; e.g. with 1000 senders message 1234 comes from 201234.
  return kFirstSender + static_cast<std::uint32_t>(n % static_cast<std::uint64_t>(senders));
}

struct PhaseConfig {
  int rows = 1000;
  int senders = 1000;
  // After sending ends, the receiver stops once this many seconds have passed since the last send
  // and a poll times out.
  double timeout_s = 60;
};

// Streams `count` messages at `rate` per second (0: as fast as possible)
// and reads the answers: two 4/6 per message, the alarm to kAlarmUin and
// the reply to the message's sender.
Result RunPhase(const std::string& name, int fd, std::uint16_t& seq, pid_t pid, std::uint64_t count,
                double rate, const PhaseConfig& cfg, bool check_senders) {
  // A sender thread writes messages while this thread reads answers; the n-th reply is matched to
  // message n.
  Result r;
  r.name = name;
  r.offered = rate;
  // One send time per message: the sender stores it with release before the write, and the
  // receiver loads it with acquire when that index is answered.
  std::vector<std::atomic<std::int64_t>> sent_at(count);
  std::vector<std::int32_t> latency_us;
  latency_us.reserve(count);
  std::atomic<bool> sending_done{false};
  std::atomic<std::int64_t> last_sent_ns{0};

  const ProcStat before = ReadStat(pid);
  const std::int64_t t0 = NowNs();
  // Stays t0 if nothing is answered, making wall_s zero.
  std::int64_t last_reply_ns = t0;

  std::thread sender([&] {
    Bytes buf;
    buf.reserve(1 << 17);
    std::uint64_t next = 0;
    while (next < count) {
      std::uint64_t due = count;
      std::int64_t now = NowNs();
      if (rate > 0) {
        // due is how many messages should be out by now; e.g. at 1000/s, 2.5 ms after t0 gives 2 +
        // 1 = 3, so messages 0 to 2 are due.
        due = std::min<std::uint64_t>(
            count, static_cast<std::uint64_t>(static_cast<double>(now - t0) * rate / 1e9) + 1);
        if (due <= next) {
          // With nothing new due, sleeps until message `next` is scheduled, next * 1e9 / rate ns
          // after t0.
          const std::int64_t at =
              t0 + static_cast<std::int64_t>(static_cast<double>(next) * 1e9 / rate);
          std::this_thread::sleep_for(
              std::chrono::nanoseconds(std::max<std::int64_t>(at - now, 0)));
          continue;
        }
      }
      buf.clear();
      std::uint64_t end = next;
      // Due messages are batched into one write of up to about 60000 bytes; at rate 0 every
      // remaining message is due, so the stream goes out in such chunks.
      while (end < due && buf.size() < 60000) {
        // Row is the index times 7919 modulo the row count; e.g. with 1000 rows, message 1 uses
        // row 919.
        const int row = static_cast<int>((end * 7919) % static_cast<std::uint64_t>(cfg.rows));
        // seq is advanced only by this thread while the phase runs; the main thread only reads.
        IncomingMessage(buf, seq, static_cast<std::uint32_t>(end), SenderOf(end, cfg.senders),
                        Command(row));
        ++end;
      }
      now = NowNs();
      // The whole batch gets one timestamp, taken just before its write.
      for (std::uint64_t i = next; i < end; ++i) sent_at[i].store(now, std::memory_order_release);
      WriteAll(fd, buf);
      next = end;
    }
    last_sent_ns = NowNs();
    sending_done = true;
  });

  Bytes in;
  in.reserve(1 << 18);
  std::size_t pos = 0;
  std::uint8_t tmp[1 << 16];
  while (r.answered < count) {
    pollfd p{fd, POLLIN, 0};
    // A 200 ms poll lets the loop check the timeout while no data arrives.
    const int ready = poll(&p, 1, 200);
    if (ready <= 0) {
      if (sending_done &&
          NowNs() - last_sent_ns.load() > static_cast<std::int64_t>(cfg.timeout_s * 1e9))
        break;
      continue;
    }
    const ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) {
      std::fprintf(stderr, "loadgen: the bot closed the connection\n");
      break;
    }
    const std::int64_t now = NowNs();
    in.insert(in.end(), tmp, tmp + n);
    // Parses every whole frame from pos; a partial frame stays until more bytes arrive.
    while (in.size() - pos >= 6) {
      const std::size_t len = (in[pos + 4] << 8) | in[pos + 5];
      if (in.size() - pos < 6 + len) break;
      const std::uint8_t* d = in.data() + pos + 6;
      // 4/6: SNAC header (10), cookie (8), channel (2), UIN as text with a length byte.
      if (in[pos + 1] == 2 && len > 21 && d[0] == 0 && d[1] == 4 && d[2] == 0 && d[3] == 6) {
        const std::size_t ulen = d[20];
        std::uint32_t to = 0;
        // Decimal digits of the UIN, bounded by the frame length; e.g. "200001" gives 200001.
        for (std::size_t i = 0; i < ulen && 21 + i < len; ++i) to = to * 10 + (d[21 + i] - '0');
        if (to == kAlarmUin) {
          ++r.alarms;
        } else if (r.answered < count) {
          // Any non-alarm 4/6 answers the oldest unanswered message, so replies must come in send
          // order for latencies and the sender check to hold.
          const std::uint64_t idx = r.answered++;
          if (check_senders && to != SenderOf(idx, cfg.senders)) ++r.wrong;
          std::int64_t at = sent_at[idx].load(std::memory_order_acquire);
          // Latency in microseconds, from the batch's send stamp to the time this chunk was read.
          latency_us.push_back(static_cast<std::int32_t>((now - at) / 1000));
          last_reply_ns = now;
        }
      }
      pos += 6 + len;
    }
    // Compacts only after more than 128 KiB have been consumed, so bytes are not moved on every
    // read.
    if (pos > (1 << 17)) {
      in.erase(in.begin(), in.begin() + static_cast<long>(pos));
      pos = 0;
    }
  }
  // join waits for the sender even when the receive loop stopped early.
  sender.join();
  const ProcStat after = ReadStat(pid);
  r.sent = count;
  r.wall_s = static_cast<double>(last_reply_ns - t0) / 1e9;
  // Uses the schedstat difference of live threads; if that is not positive, the clock-tick
  // difference from stat is used instead.
  r.cpu_s = after.sched_s - before.sched_s;
  if (r.cpu_s <= 0) r.cpu_s = after.cpu_s - before.cpu_s;
  r.hwm_kb = after.hwm_kb;
  if (!latency_us.empty()) {
    std::sort(latency_us.begin(), latency_us.end());
    // Index q times size, clamped to the last sample; e.g. 200 samples give index 100 for p50 and
    // 198 for p99.
    auto at = [&](double q) {
      return latency_us[std::min(
                 latency_us.size() - 1,
                 static_cast<std::size_t>(q * static_cast<double>(latency_us.size())))] /
             1000.0;
    };
    r.p50_ms = at(0.5);
    r.p99_ms = at(0.99);
    r.max_ms = latency_us.back() / 1000.0;
  }
  return r;
}

// --- the floor ------------------------------------------------------------

// Child process: connects, and for every whole frame read writes two
// frames: copies of `alarm` and `reply`. One write per read chunk.
[[noreturn]] void Relay(std::uint16_t port, const Bytes& alarm, const Bytes& reply) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // Connects to the session listener; exit code 2 on connect failure, 3 on send failure, 0 when
  // the peer closes.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
  NoDelay(fd);
  std::vector<std::uint8_t> in(1 << 16), out;
  out.reserve(1 << 18);
  std::size_t have = 0;
  for (;;) {
    // New bytes land after a partial frame kept from the previous read.
    const ssize_t n = recv(fd, in.data() + have, in.size() - have, 0);
    if (n <= 0) _exit(0);
    have += static_cast<std::size_t>(n);
    std::size_t pos = 0;
    out.clear();
    // Every whole incoming frame adds one alarm and one reply copy, whatever its content.
    while (have - pos >= 6) {
      const std::size_t len = (in[pos + 4] << 8) | in[pos + 5];
      if (have - pos < 6 + len) break;
      pos += 6 + len;
      out.insert(out.end(), alarm.begin(), alarm.end());
      out.insert(out.end(), reply.begin(), reply.end());
    }
    // The unconsumed tail moves to the front for the next read.
    std::memmove(in.data(), in.data() + pos, have - pos);
    have -= pos;
    const std::uint8_t* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t w = send(fd, p, left, MSG_NOSIGNAL);
      if (w <= 0) _exit(3);
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}

// A 4/6 frame of exactly `size` bytes addressed to `uin`.
Bytes OutgoingOfSize(std::uint32_t uin, std::size_t size) {
  // Header 10 bytes, zero cookie 8, channel 2, UIN length and digits; zeros then pad so header
  // plus body is `size`, e.g. size 100 gives a 94-byte body. A larger minimum stays unpadded.
  Bytes d = Snac(4, 6);
  U32(d, 0);
  U32(d, 0);
  U16(d, 1);
  const std::string u = std::to_string(uin);
  U8(d, static_cast<unsigned>(u.size()));
  Raw(d, u);
  if (d.size() + 6 < size) d.resize(size - 6, 0);
  Bytes out;
  // A fresh counter, so the frame carries sequence 0 and each copy repeats it.
  std::uint16_t seq = 0;
  Flap(out, 2, seq, d);
  return out;
}

// --- report ---------------------------------------------------------------

void PrintHeader() {
  // Column widths match the format in Print.
  std::printf("%-22s %9s %9s %9s %10s %8s %9s %11s %8s %8s %8s\n", "phase", "offered/s", "answered",
              "wall s", "answered/s", "cpu s", "cpu us/m", "msgs/cpu-s", "p50 ms", "p99 ms",
              "max ms");
}

void Print(const Result& r) {
  // Each rate is zero when its divisor is zero.
  const double per_s = r.wall_s > 0 ? static_cast<double>(r.answered) / r.wall_s : 0;
  const double us = r.answered ? r.cpu_s * 1e6 / static_cast<double>(r.answered) : 0;
  const double per_cpu = r.cpu_s > 0 ? static_cast<double>(r.answered) / r.cpu_s : 0;
  // A phase is flagged when any reply went to the wrong sender or any message was left unanswered.
  std::printf("%-22s %9.0f %9llu %9.2f %10.0f %8.3f %9.2f %11.0f %8.3f %8.3f %8.3f%s\n",
              r.name.c_str(), r.offered, static_cast<unsigned long long>(r.answered), r.wall_s,
              per_s, r.cpu_s, us, per_cpu, r.p50_ms, r.p99_ms, r.max_ms,
              r.wrong || r.answered < r.sent ? "  INCOMPLETE/WRONG" : "");
  if (r.wrong)
    std::printf("  %llu replies to the wrong sender\n", static_cast<unsigned long long>(r.wrong));
  if (r.answered < r.sent)
    std::printf("  %llu of %llu unanswered\n", static_cast<unsigned long long>(r.sent - r.answered),
                static_cast<unsigned long long>(r.sent));
  std::fflush(stdout);
}

// Splits on commas and skips empty items; stod throws on an item that is not a number.
std::vector<double> ParseList(const std::string& s) {
  std::vector<double> v;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) v.push_back(std::stod(item));
  return v;
}

void Usage() {
  std::puts(
      "Usage: parrotine_loadgen --bot PATH [options]\n"
      "  --rows N         reply table rows (default 1000)\n"
      "  --senders N      distinct sender UINs (default 1000)\n"
      "  --rates LIST     offered rates in msgs/s, comma-separated (default 100,1000,2000,10000)\n"
      "  --seconds S      length of each rate phase (default 5)\n"
      "  --burst N        messages of the as-fast-as-possible phase (default 200000, 0: none)\n"
      "  --bursts K       how many such bursts, to see growth across runs (default 1)\n"
      "  --idle S         seconds signed on with no traffic, for idle CPU (default 5)\n"
      "  --no-floor       skip the relay run\n"
      "  --bot-arg ARG    one more argument for the bot, e.g. --bot-arg --match --bot-arg regex\n"
      "  --log PATH       the bot's log (default: in the temp folder, removed)");
}

}  // namespace

int main(int argc, char** argv) {
  std::string bot, log;
  PhaseConfig cfg;
  std::vector<double> rates = {100, 1000, 2000, 10000};
  double seconds = 5, idle = 5;
  std::uint64_t burst = 200000;
  int bursts = 1;
  bool floor = true;
  std::vector<std::string> bot_args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and ends the program if there is none.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--bot")
      bot = value();
    else if (a == "--rows")
      cfg.rows = std::stoi(value());
    else if (a == "--senders")
      cfg.senders = std::stoi(value());
    else if (a == "--rates")
      rates = ParseList(value());
    else if (a == "--seconds")
      seconds = std::stod(value());
    else if (a == "--burst")
      burst = std::stoull(value());
    else if (a == "--bursts")
      bursts = std::stoi(value());
    else if (a == "--idle")
      idle = std::stod(value());
    else if (a == "--no-floor")
      floor = false;
    else if (a == "--bot-arg")
      bot_args.push_back(value());
    else if (a == "--log")
      log = value();
    else {
      Usage();
      // Any unknown option prints usage; --help exits 0, others exit 2.
      return a == "--help" ? 0 : 2;
    }
  }
  if (bot.empty()) {
    Usage();
    return 2;
  }
  // Ignoring SIGPIPE stops a write to a closed socket from killing the process.
  signal(SIGPIPE, SIG_IGN);
  // mkdtemp fills in the XXXXXX in place; the folder holds the table and, by default, the log.
  char tmpl[] = "/tmp/parrotine-loadgen-XXXXXX";
  if (!mkdtemp(tmpl)) Die("mkdtemp");
  const std::string dir = tmpl;
  const std::string table = dir + "/base.orb";
  if (log.empty()) log = dir + "/bot.log";
  WriteTable(table, cfg.rows);

  std::uint16_t login_port = 0, session_port = 0;
  const int login_listener = Listen(login_port);
  const int session_listener = Listen(session_port);

  // Taken before the fork, so process start to online includes the bot's startup.
  const std::int64_t started = NowNs();
  const pid_t pid = StartBot(bot, login_port, table, log, bot_args);
  SignOn s = SignOnBot(login_listener, session_listener, session_port, started);
  std::printf("sign-on: process start -> online %.2f ms, login connect -> client ready %.2f ms\n",
              s.start_to_online_ms, s.connect_to_online_ms);

  // Settle, then idle CPU.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ProcStat st = ReadStat(pid);
  std::printf("after sign-on: rss %ld kB, threads %d, fds %d\n", st.rss_kb, st.threads, st.fds);
  if (idle > 0) {
    const auto a = ReadStat(pid);
    // Schedstat run time over the idle span as a share of one core; e.g. 0.05 s over 5 s is 1 %.
    std::this_thread::sleep_for(std::chrono::duration<double>(idle));
    const auto b = ReadStat(pid);
    std::printf("idle: %.4f %% of one core over %.1f s\n", (b.sched_s - a.sched_s) * 100 / idle,
                idle);
  }

  std::vector<Result> results;
  PrintHeader();
  for (double rate : rates) {
    // Messages per phase; e.g. 1000/s for 5 s sends 5000.
    const auto count = static_cast<std::uint64_t>(rate * seconds);
    results.push_back(RunPhase("rate " + std::to_string(static_cast<long>(rate)), s.fd, s.seq, pid,
                               count, rate, cfg, true));
    Print(results.back());
  }
  // Each burst is followed by a memory and thread snapshot, so growth across bursts shows.
  for (int b = 0; b < bursts && burst > 0; ++b) {
    results.push_back(
        RunPhase("burst " + std::to_string(burst), s.fd, s.seq, pid, burst, 0, cfg, true));
    Print(results.back());
    st = ReadStat(pid);
    std::printf("  after: peak rss %ld kB, rss %ld kB, threads %d, fds %d\n", st.hwm_kb, st.rss_kb,
                st.threads, st.fds);
  }

  // Frame sizes of the bot's answers, for the relay: the alarm and reply of row 0.
  std::size_t alarm_size = 0, reply_size = 0;
  {
    // One extra row-0 message yields both answer frames; the stored sizes include the 6-byte FLAP
    // header.
    Bytes one;
    IncomingMessage(one, s.seq, 0, SenderOf(0, cfg.senders), Command(0));
    WriteAll(s.fd, one);
    FrameReader rd(s.fd);
    while (!alarm_size || !reply_size) {
      auto f = rd.Next();
      if (!f) break;
      // Frames whose UIN length byte and digits match kAlarmUin set alarm_size, any other 4/6 sets
      // reply_size.
      if (f->family() != 4 || f->subtype() != 6) continue;
      (f->data[20] == std::to_string(kAlarmUin).size() &&
               std::memcmp(&f->data[21], std::to_string(kAlarmUin).data(), f->data[20]) == 0
           ? alarm_size
           : reply_size) = f->data.size() + 6;
    }
  }
  st = ReadStat(pid);
  std::printf("bot at the end: peak rss %ld kB, rss %ld kB, threads %d, fds %d, cpu %.2f s\n",
              st.hwm_kb, st.rss_kb, st.threads, st.fds, st.cpu_s);
  // SIGTERM, then waitpid reaps the bot before the floor run.
  kill(pid, SIGTERM);
  close(s.fd);
  int status = 0;
  waitpid(pid, &status, 0);

  if (floor) {
    std::printf("\nfloor: relay answering with frames of %zu and %zu bytes\n", alarm_size,
                reply_size);
    const Bytes alarm = OutgoingOfSize(kAlarmUin, alarm_size);
    // Every relay reply goes to kFirstSender, so the floor phases run with check_senders false.
    const Bytes reply = OutgoingOfSize(kFirstSender, reply_size);
    const pid_t relay = fork();
    // The child never returns, since Relay only exits.
    if (relay == 0) Relay(session_port, alarm, reply);
    // The relay connects to the session listener, which is still open.
    const int fd = Accept(session_listener, 10000);
    // The floor connection starts its own sequence at 0.
    std::uint16_t seq = 0;
    PrintHeader();
    std::vector<Result> floors;
    for (double rate : rates) {
      const auto count = static_cast<std::uint64_t>(rate * seconds);
      floors.push_back(RunPhase("floor rate " + std::to_string(static_cast<long>(rate)), fd, seq,
                                relay, count, rate, cfg, false));
      Print(floors.back());
    }
    if (burst > 0) {
      floors.push_back(
          RunPhase("floor burst " + std::to_string(burst), fd, seq, relay, burst, 0, cfg, false));
      Print(floors.back());
    }
    // Closing the socket makes the relay's recv return 0, so it exits and waitpid returns.
    close(fd);
    waitpid(relay, &status, 0);
    std::printf("\nbot / floor\n%-22s %14s %16s %12s\n", "phase", "answered/s", "msgs/cpu-s",
                "p99");
    // Pairs by index: rate phases line up since both runs use the same rates; with several bursts
    // only the first bot burst has a floor partner.
    for (std::size_t i = 0; i < floors.size() && i < results.size(); ++i) {
      const Result& b = results[i];
      const Result& f = floors[i];
      // Gives 0 when the floor value is not positive.
      auto ratio = [](double x, double y) { return y > 0 ? x / y : 0; };
      std::printf("%-22s %14.3f %16.3f %12.2f\n", b.name.c_str(),
                  ratio(b.answered / b.wall_s, f.answered / f.wall_s),
                  ratio(b.answered / b.cpu_s, f.answered / f.cpu_s), ratio(b.p99_ms, f.p99_ms));
    }
  }
  // Removes the folder with the table and default log; a --log path outside it is kept.
  std::filesystem::remove_all(dir);
  return 0;
}

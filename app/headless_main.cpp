#include "app/headless_main.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "app/headless_bot.h"
#include "app/icq_messenger.h"
#include "app/log_text.h"
#include "app/reply_table_file.h"
#include "app/signal_watcher.h"
#include "platform/main_loop.h"
#include "platform/secure_wipe.h"

namespace app {

namespace {

// Lines wait while the loop is busy and go out together when it has run
// what was queued, in writes of whole lines of at most kPipeWrite bytes to
// a pipe or socket (journald): a pipe keeps a write that size in one piece,
// so lines from several processes never interleave. A regular file, where
// appends do not interleave, takes up to kFileWrite at once. A burst of
// messages then costs a write per few dozen (or hundred) lines, not one per line.
class LogWriter {
 public:
  static constexpr std::size_t kPipeWrite = 4096;  // PIPE_BUF
  static constexpr std::size_t kFileWrite = 65536;

  LogWriter() {
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode)) limit_ = kFileWrite;
  }

  ~LogWriter() { Flush(); }

  void Add(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    if (now != stamp_time_) {  // the stamp changes once a second
      std::tm local{};
      localtime_r(&now, &local);
      std::strftime(stamp_, sizeof stamp_, "%Y-%m-%d %H:%M:%S", &local);
      stamp_time_ = now;
    }
    const std::size_t size = std::strlen(stamp_) + 12 + text.size() + 1;
    if (pending_.size() + size > limit_) Flush();
    pending_.append(stamp_).append(" parrotine: ").append(text).push_back('\n');
    if (!flush_posted_) {
      flush_posted_ = true;
      platform::Loop().Post([this] {
        flush_posted_ = false;
        Flush();
      });
    }
  }

  void Flush() {
    std::size_t done = 0;
    while (done < pending_.size()) {
      ssize_t n = ::write(STDERR_FILENO, pending_.data() + done, pending_.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    pending_.clear();
  }

 private:
  std::string pending_;
  std::size_t limit_ = kPipeWrite;
  bool flush_posted_ = false;
  std::time_t stamp_time_ = -1;
  char stamp_[32] = {};
};

// Never destroyed before the last line: static, flushed on the way out.
LogWriter& Log() {
  static LogWriter writer;
  return writer;
}

void LogLine(const std::string& text) { Log().Add(text); }

void ScheduleOnce(std::chrono::seconds delay, std::function<void()> call) {
  auto id = std::make_shared<platform::MainLoop::TimerId>();
  *id = platform::Loop().AddTimer(delay, [id, call = std::move(call)] {
    platform::Loop().RemoveTimer(*id);
    call();
  });
}

}  // namespace

int RunHeadless(Settings& settings) {
  // Before any other thread exists, so every thread inherits the blocked signals.
  HeadlessBot* bot_ptr = nullptr;
  SignalWatcher signals([&bot_ptr](int signo) {
    if (signo == SIGHUP || signo == SIGUSR1) {
      if (bot_ptr && signo == SIGHUP) bot_ptr->Reload();
      if (bot_ptr && signo == SIGUSR1) bot_ptr->LogStats();
      return;
    }
    const char* name = signo == SIGINT ? "SIGINT" : "SIGTERM";
    if (bot_ptr)
      bot_ptr->Stop(name);
    else
      platform::Loop().Quit();
  });
  if (!signals.ok()) LogLine("cannot watch signals; stop with SIGKILL");
  platform::Loop().BindToCurrentThread();

  ReplyTable table;
  if (auto error = LoadReplyTable(table, settings.table))
    LogLine("table " + LogSafeUtf8(settings.table) + ": " + error->message +
            "; answering from an empty table");
  else
    LogLine("table " + LogSafeUtf8(settings.table) + ": " + std::to_string(table.RowCount()) +
            " rows");

  auto messenger = std::make_unique<IcqMessenger>(settings);
  HeadlessBot bot(*messenger, table, settings, LogLine, ScheduleOnce);
  bot.OnFinished = [] { platform::Loop().Quit(); };
  bot_ptr = &bot;
  bot.Start();
  platform::MainLoop::TimerId stats_timer = 0;
  if (settings.stats_interval != 0)
    stats_timer = platform::Loop().AddTimer(std::chrono::seconds(settings.stats_interval),
                                            [&bot] { bot.LogStats(); });
  if (settings.password) platform::SecureWipe(*settings.password);
  platform::SecureWipe(settings.proxy_pass);
  platform::Loop().Run();
  if (stats_timer != 0) platform::Loop().RemoveTimer(stats_timer);
  bot_ptr = nullptr;
  messenger.reset();
  Log().Flush();
  return bot.exit_code();
}

}  // namespace app

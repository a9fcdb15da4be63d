#include "app/headless_main.h"

#include <signal.h>
#include <unistd.h>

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

// One write per line, so lines from one process never interleave.
void LogLine(const std::string& text) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string line = std::string(stamp) + " parrotine: " + text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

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
  return bot.exit_code();
}

}  // namespace app

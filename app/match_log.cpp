/*
 * Appends one JSON object per line for each handled message, giving the UTC time, sender, message,
 * whether it was answered, the row or null, the reply and the alarm flag. The file opens on
 * construction and again on Reopen. After an open or write failure, writes are skipped until a
 * pause ends. The failure is reported once per streak, and recovery is reported once.
 */
#include "app/match_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/log_text.h"
#include "platform/codepage.h"

namespace app {

namespace {

// This is the pause in seconds after a failure before the next attempt.
constexpr std::time_t kPause = 60;

// gmtime_r makes the stamp independent of the local time zone.
std::string UtcStamp(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return stamp;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string MatchLogLine(const MatchRecord& record) {
  // The conversion from the code page leaves only well-formed UTF-8.
  return "{\"time\":\"" + UtcStamp(record.time) +
         "\",\"uin\":" + JsonString(platform::AnsiCpToUtf8(record.uin)) +
         ",\"message\":" + JsonString(platform::AnsiCpToUtf8(record.message)) +
         ",\"answered\":" + (record.answered ? "true" : "false") +
         ",\"row\":" + (record.row ? std::to_string(*record.row) : "null") +
         ",\"reply\":" + JsonString(platform::AnsiCpToUtf8(record.reply)) +
         ",\"alarm\":" + (record.alarm ? "true" : "false") + "}\n";
}

MatchLog::MatchLog(std::string path, Report report)
    : path_(std::move(path)), report_(std::move(report)) {
  Reopen();
}

MatchLog::~MatchLog() {
  if (fd_ >= 0) ::close(fd_);
}

void MatchLog::Reopen() {
  if (fd_ >= 0) ::close(fd_);
  // Non-blocking, so a FIFO without a reader fails instead of stalling.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               0600);
  // Resetting retry_at_ lets the next Write try at once, even while a failure streak is on.
  retry_at_ = 0;
  if (fd_ < 0) Fail("cannot open", errno, std::time(nullptr));
}

void MatchLog::Fail(const std::string& what, int code, std::time_t now) {
  // Each failure restarts the pause. For example, a failure at 100 sets 160; a record stamped 130
  // is dropped and one stamped 160 tries again.
  retry_at_ = now + kPause;
  if (failing_) return;
  failing_ = true;
  if (report_)
    report_("match log " + LogSafeUtf8(path_) + ": " + what + ": " + std::strerror(code) +
            "; paused");
}

void MatchLog::Write(const MatchRecord& record) {
  if (failing_ && record.time < retry_at_) return;
  if (fd_ < 0) {
    // If the file could not be opened, it is opened lazily once the pause has ended.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                 0600);
    if (fd_ < 0) return Fail("cannot open", errno, record.time);
  }
  const std::string line = MatchLogLine(record);
  ssize_t n;
  // An interrupted write is retried. Any other error pauses the log.
  do n = ::write(fd_, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return Fail("cannot write", errno, record.time);
  // A short write leaves a cut line: the disk is full.
  if (static_cast<std::size_t>(n) != line.size()) return Fail("cannot write", ENOSPC, record.time);
  // Success after a failure ends the streak and logs one recovery line.
  if (failing_) {
    failing_ = false;
    if (report_) report_("match log " + LogSafeUtf8(path_) + ": writing again");
  }
}

}  // namespace app

#pragma once
// The match log (--match-log FILE): one JSON object a line per received
// message, for finding out which rule answered what:
//   {"time":"2026-12-15T16:40:05Z","uin":"1002","message":"hi",
//    "answered":true,"row":4,"reply":"there","alarm":true}
// time is UTC and texts are UTF-8; answered is false for a message the
// lists leave unanswered, row is null when no table row gave the reply.
// Each line goes out in one write() to a file opened O_APPEND, so lines
// stay whole beside other writers. Logging never holds up answering:
// after a failed write (a full disk, say) the log reports once and pauses,
// and tries again a minute later or when it is reopened.

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace app {

struct MatchRecord {
  std::time_t time = 0;
  std::string uin;        // decimal text
  std::string message;    // ANSI bytes
  bool answered = false;  // false: a sender the lists leave out, or a bad number
  std::optional<int> row;
  std::string reply;  // ANSI bytes, as sent
  bool alarm = false;
};

// The record as one JSON line, "\n" included.
std::string MatchLogLine(const MatchRecord& record);

// `text` as a JSON string literal, quotes included; `text` must be UTF-8.
std::string JsonString(std::string_view text);

class MatchLog {
 public:
  // Lines to tell the operator about the log itself.
  using Report = std::function<void(const std::string& utf8_line)>;

  MatchLog(std::string path, Report report);
  ~MatchLog();
  MatchLog(const MatchLog&) = delete;
  MatchLog& operator=(const MatchLog&) = delete;

  // Closes and opens the file again (after a rotation, or to resume).
  void Reopen();
  void Write(const MatchRecord& record);

 private:
  void Fail(const std::string& what, int code, std::time_t now);

  std::string path_;
  Report report_;
  int fd_ = -1;
  bool failing_ = false;      // reported; quiet until a write succeeds
  std::time_t retry_at_ = 0;  // paused until then
};

}  // namespace app

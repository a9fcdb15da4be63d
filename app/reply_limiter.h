#pragma once
// The loop guard: answers each sender at most N times in a window of
// minutes, so two bots answering each other cannot flood the account.
// Like the alarm limiter it remembers only what happened within the
// window, oldest first, so memory stays bounded by the recent answers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace app {

class ReplyLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `replies` answers per sender in `window`; 0 replies: no limit.
  ReplyLimiter(std::uint32_t replies, std::chrono::minutes window)
      : replies_(replies), window_(window) {}

  // True when `sender` may be answered now; the answer is then counted.
  // The times passed in never go backwards.
  bool Allow(const std::string& sender, Clock::time_point now);

  // Senders with answers inside the window.
  std::size_t Remembered() const { return counts_.size(); }

 private:
  void Forget(Clock::time_point now);

  std::uint32_t replies_;
  Clock::duration window_;
  std::map<std::string, std::uint32_t> counts_;
  std::deque<std::pair<Clock::time_point, std::string>> order_;
};

}  // namespace app

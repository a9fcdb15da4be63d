#pragma once
// Holds back repeated alarms: at most one alarm per sender and alarm text
// in an interval, so a flood of "911" from one sender raises one alarm.
// Keyed by the text too, so an earlier empty alarm never holds back a
// "Help me!". Only senders alarmed within the interval are remembered.

#include <chrono>
#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <utility>

namespace app {

class AlarmLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // An interval of 0 lets every alarm through and remembers nothing.
  explicit AlarmLimiter(std::chrono::seconds interval) : interval_(interval) {}

  // True when the alarm may go now; it is then counted from `now`. The
  // times passed in never go backwards.
  bool Allow(const std::string& sender, const std::string& alarm_text, Clock::time_point now);

  // How many alarms are remembered (those sent within the interval).
  std::size_t Remembered() const { return last_.size(); }

 private:
  using Key = std::pair<std::string, std::string>;
  void Forget(Clock::time_point now);

  std::chrono::seconds interval_;
  std::set<Key> last_;
  // The same alarms in the order sent, oldest first, for pruning.
  std::deque<std::pair<Clock::time_point, Key>> order_;
};

}  // namespace app

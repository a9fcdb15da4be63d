/*
 * Allows an alarm unless the same sender and text already passed within the interval, and drops
 * expired entries before each check.
 */
#include "app/alarm_limiter.h"

namespace app {

void AlarmLimiter::Forget(Clock::time_point now) {
  // Entries are oldest first, so the first one still inside the interval ends the loop.
  while (!order_.empty() && now - order_.front().first >= interval_) {
    last_.erase(order_.front().second);
    order_.pop_front();
  }
}

bool AlarmLimiter::Allow(const std::string& sender, const std::string& alarm_text,
                         Clock::time_point now) {
  if (interval_.count() == 0) return true;
  Forget(now);
  Key key{sender, alarm_text};
  if (last_.count(key) != 0) return false;
  last_.insert(key);
  order_.emplace_back(now, std::move(key));
  return true;
}

}  // namespace app

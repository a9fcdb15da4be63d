/*
 * Counts answers per sender in a map and queues each answer's time in order; Forget pops expired
 * entries from the front and erases senders whose count drops to zero.
 */
#include "app/reply_limiter.h"

namespace app {

void ReplyLimiter::Forget(Clock::time_point now) {
  while (!order_.empty() && now - order_.front().first >= window_) {
    auto it = counts_.find(order_.front().second);
    if (it != counts_.end() && --it->second == 0) counts_.erase(it);
    order_.pop_front();
  }
}

bool ReplyLimiter::Allow(const std::string& sender, Clock::time_point now) {
  if (replies_ == 0) return true;
  Forget(now);
  std::uint32_t& count = counts_[sender];
  if (count >= replies_) return false;
  ++count;
  order_.emplace_back(now, sender);
  return true;
}

}  // namespace app

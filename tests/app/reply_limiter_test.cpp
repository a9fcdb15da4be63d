#include "app/reply_limiter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using app::ReplyLimiter;
using std::chrono::minutes;
using std::chrono::seconds;

ReplyLimiter::Clock::time_point At(int s) { return ReplyLimiter::Clock::time_point(seconds(s)); }

TEST(ReplyLimiter, AtMostNPerSenderInTheWindow) {
  ReplyLimiter limiter(3, minutes(2));
  // (second, sender, allowed)
  const struct {
    int at;
    const char* sender;
    bool allowed;
  } steps[] = {
      {0, "1002", true},    {10, "1002", true},
      {20, "1002", true},   {30, "1002", false},  // the fourth in two minutes
      {30, "1003", true},                         // others are counted apart
      {119, "1002", false},                       // the first is 119 s old: still inside
      {120, "1002", true},                        // the first has left the window
      {121, "1002", false},                       // 10, 20 and 120 are inside
      {130, "1002", true},                        // 10 has left
      {400, "1002", true},
  };
  for (const auto& s : steps)
    EXPECT_EQ(limiter.Allow(s.sender, At(s.at)), s.allowed) << s.at << " " << s.sender;
}

TEST(ReplyLimiter, ZeroMeansNoLimitAndNoMemory) {
  ReplyLimiter limiter(0, minutes(0));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(limiter.Allow("1002", At(0)));
  EXPECT_EQ(limiter.Remembered(), 0u);
}

TEST(ReplyLimiter, SendersOutsideTheWindowAreForgotten) {
  ReplyLimiter limiter(2, minutes(1));
  for (int i = 0; i < 10000; ++i) limiter.Allow(std::to_string(i), At(i / 100));
  // Only the senders of the last minute (second 40 to 99: 6000) are kept.
  EXPECT_EQ(limiter.Remembered(), 6000u);
  limiter.Allow("x", At(1000));
  EXPECT_EQ(limiter.Remembered(), 1u);
}

}  // namespace

#include "app/alarm_limiter.h"

#include <gtest/gtest.h>

namespace {

using app::AlarmLimiter;
using std::chrono::seconds;

AlarmLimiter::Clock::time_point At(int s) { return AlarmLimiter::Clock::time_point(seconds(s)); }

TEST(AlarmLimiter, OnePerSenderAndTextInTheInterval) {
  const struct {
    int at;
    const char* sender;
    const char* text;
    bool allowed;
  } steps[] = {
      {100, "1002", "Help me!", true},   // the first alarm goes
      {100, "1002", "Help me!", false},  // the flood is held back
      {120, "1004", "Help me!", true},   // another sender
      {125, "1002", "", true},           // an ordinary message's alarm
      {130, "1002", "Help me!", false},  // still within 60 s
      {140, "1002", "", false},          // one of those too
      {159, "1002", "Help me!", false},  // the last second of the interval
      {160, "1002", "Help me!", true},   // the interval has passed
      {161, "1002", "Help me!", false},  // counted from 160, not from 100
      {185, "1002", "", true},           // 60 s after 125
      {219, "1002", "Help me!", false},  // within 60 s of 160
      {220, "1002", "Help me!", true},   // 60 s after 160
  };
  AlarmLimiter limiter(seconds(60));
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.at) + " " + s.sender + " '" + s.text + "'");
    EXPECT_EQ(limiter.Allow(s.sender, s.text, At(s.at)), s.allowed);
  }
}

TEST(AlarmLimiter, ZeroIntervalAllowsEveryAlarmAndRemembersNothing) {
  AlarmLimiter limiter(seconds(0));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(limiter.Allow("1002", "Help me!", At(100)));
  EXPECT_EQ(limiter.Remembered(), 0u);
}

TEST(AlarmLimiter, ForgetsSendersOnceTheirIntervalHasPassed) {
  AlarmLimiter limiter(seconds(60));
  for (int i = 0; i < 5000; ++i) limiter.Allow(std::to_string(100000 + i), "Help me!", At(i / 100));
  EXPECT_EQ(limiter.Remembered(), 5000u);
  // At 79 s the alarms of seconds 0 to 19 are out of their interval.
  EXPECT_TRUE(limiter.Allow("1002", "", At(79)));
  EXPECT_EQ(limiter.Remembered(), 3000u + 1);
  EXPECT_TRUE(limiter.Allow("100000", "Help me!", At(79)));
  EXPECT_FALSE(limiter.Allow("104999", "Help me!", At(79)));
  EXPECT_TRUE(limiter.Allow("1003", "", At(1000)));
  EXPECT_EQ(limiter.Remembered(), 1u);
}

}  // namespace

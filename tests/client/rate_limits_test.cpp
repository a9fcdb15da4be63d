// Server rate limits: the class list of SNAC 1/7 and 1/0x0A written as
// bytes, the level arithmetic as a table, the pacing on a fake clock and,
// through the component, the order in which held packets go out.

#include "icq/client/rate_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "platform/main_loop.h"

namespace client_test {
namespace {

using icq::ParseRateChange;
using icq::ParseRateInfo;
using icq::TRateClass;
using icq::TRateLimiter;

// Class 1: window 80, clear 2500, alert 2000, limit 1500, disconnect 800,
// current 3433, max 6000. Class 2: window 10, clear 100, alert 50, limit
// 30, disconnect 10, current 80, max 200.
const char kClass1Old[] =
    "00 01  00 00 00 50  00 00 09 C4  00 00 07 D0  00 00 05 DC  00 00 03 20  00 00 0D 69  "
    "00 00 17 70 ";
const char kClass2Old[] =
    "00 02  00 00 00 0A  00 00 00 64  00 00 00 32  00 00 00 1E  00 00 00 0A  00 00 00 50  "
    "00 00 00 C8 ";
// The newer tail: last time, state.
const char kTail1[] = " 00 00 00 00  00 ";
const char kTail2[] = " 00 00 01 2C  01 ";
// Class 1: 4/6 and 1/2; class 2: 15/2.
const char kGroups[] = " 00 01 00 02  00 04 00 06  00 01 00 02   00 02 00 01  00 15 00 02";

std::string NewLayout() {
  return std::string("00 02 ") + kClass1Old + kTail1 + kClass2Old + kTail2 + kGroups;
}
std::string OldLayout() { return std::string("00 02 ") + kClass1Old + kClass2Old + kGroups; }

std::optional<icq::TRateInfo> Parse(const std::string& hex) {
  const Bytes body = UnhexBytes(hex);
  return ParseRateInfo(body.data(), body.size());
}

TEST(RateInfoTest, BothLayoutsGiveTheSameClassesAndMembers) {
  for (const std::string& hex : {NewLayout(), OldLayout()}) {
    SCOPED_TRACE(hex);
    auto info = Parse(hex);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->Classes.size(), 2u);
    const TRateClass& a = info->Classes[0];
    EXPECT_EQ(a.Id, 1);
    EXPECT_EQ(a.WindowSize, 80u);
    EXPECT_EQ(a.ClearLevel, 2500u);
    EXPECT_EQ(a.AlertLevel, 2000u);
    EXPECT_EQ(a.LimitLevel, 1500u);
    EXPECT_EQ(a.DisconnectLevel, 800u);
    EXPECT_EQ(a.CurrentLevel, 3433u);
    EXPECT_EQ(a.MaxLevel, 6000u);
    const TRateClass& b = info->Classes[1];
    EXPECT_EQ(b.Id, 2);
    EXPECT_EQ(b.WindowSize, 10u);
    EXPECT_EQ(b.AlertLevel, 50u);
    EXPECT_EQ(b.CurrentLevel, 80u);
    EXPECT_EQ(b.MaxLevel, 200u);
    EXPECT_EQ(info->Members, (std::map<std::uint32_t, std::uint16_t>{
                                 {0x00040006, 1}, {0x00010002, 1}, {0x00150002, 2}}));
  }
  auto newer = Parse(NewLayout());
  EXPECT_EQ(newer->Classes[1].LastTime, 300u);
  EXPECT_EQ(newer->Classes[1].State, 1);
}

TEST(RateInfoTest, MalformedListsAreRefused) {
  const std::string c1 = std::string(kClass1Old) + kTail1;
  const std::string c2 = std::string(kClass2Old) + kTail2;
  struct Case {
    const char* name;
    std::string hex;
  } cases[] = {
      {"empty", ""},
      {"count only", "00 01"},
      {"one class of two", "00 02 " + c1},
      {"record cut short", "00 01 00 01 00 00 00 50 00 00"},
      {"group for an unknown class", "00 01 " + c1 + " 00 03 00 01 00 04 00 06"},
      {"pairs cut short", "00 01 " + c1 + " 00 01 00 02 00 04 00 06"},
      {"group head cut short", "00 01 " + c1 + " 00 01 00"},
      {"trailing byte", "00 02 " + c1 + c2 + kGroups + " 00"},
      {"zero window",
       "00 01 00 01 00 00 00 00 00 00 09 C4 00 00 07 D0 00 00 05 DC 00 00 03 20 00 00 0D 69 "
       "00 00 17 70 00 00 00 00 00"},
  };
  for (const Case& c : cases) EXPECT_FALSE(Parse(c.hex)) << c.name;
  // No classes at all is no limits, not a fault.
  auto none = Parse("00 00");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Classes.empty());
}

TEST(RateInfoTest, ChangeCarriesCodeAndClassRecords) {
  for (const std::string& hex :
       {std::string("00 02 ") + kClass2Old + kTail2, std::string("00 02 ") + kClass2Old}) {
    const Bytes body = UnhexBytes(hex);
    auto change = ParseRateChange(body.data(), body.size());
    ASSERT_TRUE(change) << hex;
    EXPECT_EQ(change->Code, 2);
    ASSERT_EQ(change->Classes.size(), 1u);
    EXPECT_EQ(change->Classes[0].Id, 2);
    EXPECT_EQ(change->Classes[0].CurrentLevel, 80u);
  }
  for (const char* hex : {"", "00 02", "00 02 00 02 00 00 00 0A"}) {
    const Bytes body = UnhexBytes(hex);
    EXPECT_FALSE(ParseRateChange(body.data(), body.size())) << hex;
  }
}

TRateClass Class(std::uint32_t window, std::uint32_t alert, std::uint32_t current,
                 std::uint32_t max) {
  TRateClass c;
  c.Id = 1;
  c.WindowSize = window;
  c.AlertLevel = alert;
  c.CurrentLevel = current;
  c.MaxLevel = max;
  return c;
}

TEST(RateLevelTest, NextLevelTable) {
  struct Row {
    std::uint32_t window, level, max;
    std::uint64_t elapsed;
    std::uint32_t next;
  } rows[] = {
      {80, 3433, 6000, 0, 3390},     // 3433 * 79 / 80 = 3390.09
      {80, 5990, 6000, 5000, 5977},  // (473210 + 5000) / 80 = 5977.6
      {10, 100, 100, 1000, 100},     // capped at the maximum
      {10, 50, 200, 50, 50},         // a gap equal to the level keeps it
      {1, 70, 200, 30, 30},          // a window of one is the last gap
      {80, 0, 6000, 79, 0},          // still below one after the floor
      {80, 6000, 6000, 1u << 31, 6000},
  };
  for (const Row& r : rows)
    EXPECT_EQ(icq::NextRateLevel(Class(r.window, 0, 0, r.max), r.level, r.elapsed), r.next)
        << r.window << " " << r.level << " " << r.elapsed;
}

TEST(RateLevelTest, DelayKeepsTheLevelAtTheAlertLevel) {
  // Window 10, alert 50, starting at 100 (the maximum); 4/6 in class 1.
  icq::TRateInfo info;
  info.Classes.push_back(Class(10, 50, 100, 100));
  info.Members[0x00040006] = 1;
  TRateLimiter limiter;
  limiter.SetInfo(info, 1000);
  EXPECT_EQ(limiter.Delay(0x0001, 0x0002, 1000), 0u) << "not in a class";
  // Each step: the time, the wait asked for then, and the level after sending at time + wait.
  struct Step {
    std::uint64_t at, delay;
    std::uint32_t level;
  } steps[] = {
      {1000, 0, 90},   // 900 / 10
      {1000, 0, 81},   // 810 / 10
      {1000, 0, 72},   // 729 / 10 = 72.9
      {1000, 0, 64},   // 648 / 10
      {1000, 0, 57},   // 576 / 10
      {1000, 0, 51},   // 513 / 10
      {1000, 41, 50},  // (459 + e) / 10 >= 50 needs e >= 41
      {1041, 50, 50},  // from 50: (450 + e) / 10 >= 50 needs e >= 50
      {1111, 30, 50},  // 20 ms gone already: 30 more
      {1500, 0, 80},   // sent at 1141: (450 + 359) / 10
  };
  for (const Step& s : steps) {
    const auto delay = limiter.Delay(4, 6, s.at);
    EXPECT_EQ(delay, s.delay) << s.at;
    limiter.Sent(4, 6, s.at + delay);
    EXPECT_EQ(limiter.Level(1), s.level) << s.at;
    // Never under the alert level.
    EXPECT_GE(*limiter.Level(1), 50u);
  }
  // A 1/0x0A lowers the level: the wait grows accordingly.
  TRateClass lowered = Class(10, 50, 20, 100);
  limiter.Change({lowered}, 2000);
  EXPECT_EQ(limiter.Delay(4, 6, 2000), 320u);  // 500 - 20 * 9
  limiter.Clear();
  EXPECT_EQ(limiter.Delay(4, 6, 2000), 0u);
}

// Through the component: 1/7 puts 4/6 in a class that allows one message
// at once, then one per 40 ms.
class PacedClientTest : public ClientTest {
 protected:
  void LogInWithTightClass() {
    client->Login();
    net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
    net->Feed(
        Flap(4, UnhexBytes("00 01 00 04 31 32 33 34  00 05 00 0E 31 32 37 2E 30 2E 30 2E 31 3A "
                           "35 31 39 31  00 06 00 03 C1 C2 C3")));
    net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
    net->Feed(Snac(0x0001, 0x0003));
    net->Feed(Snac(0x0001, 0x0018));
    // Window 2, alert 40, current 80, max 80; class 1 holds 4/6 only.
    net->Feed(Snac(0x0001, 0x0007,
                   "00 01  00 01 00 00 00 02  00 00 00 3C 00 00 00 28 00 00 00 14 00 00 00 0A "
                   "00 00 00 50 00 00 00 50   00 01 00 01 00 04 00 06"));
    net->Feed(Snac(0x0009, 0x0003));
    ASSERT_TRUE(client->LoggedIn());
  }
};

TEST_F(PacedClientTest, HeldMessagesGoOutInOrderAtTheClassPace) {
  std::vector<std::string> notes;
  client->OnRateNote = [&](icq::TObject*, const std::string& text) { notes.push_back(text); };
  LogInWithTightClass();
  EXPECT_TRUE(notes.empty());
  const std::size_t mark = net->sent.size();
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t to : {11u, 22u, 33u, 44u}) client->SendMsg(to, "x");
  // The first goes at once ((80 + 0) / 2 = 40); the rest wait.
  EXPECT_EQ(net->sent.size(), mark + 1);
  EXPECT_EQ(client->PacedWaiting(), 3u);
  ASSERT_TRUE(platform::Loop().PumpUntil([&] { return client->PacedWaiting() == 0; },
                                         std::chrono::seconds(10)));
  // From level 40 each needs a 40 ms gap: 3 gaps at least.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
  ASSERT_EQ(net->sent.size(), mark + 4);
  // In order, and the FLAP numbers still count up one by one.
  for (std::size_t i = 0; i < 4; ++i) {
    const Bytes& f = net->sent[mark + i];
    EXPECT_EQ(Kind(f), "0004/0006");
    // The UIN is the byte-counted text after cookie (8) and channel (2): 11, 22, ...
    EXPECT_EQ(f[27], '1' + i) << i;
    if (i > 0) {
      const Bytes& p = net->sent[mark + i - 1];
      EXPECT_EQ(((f[2] << 8) | f[3]), (((p[2] << 8) | p[3]) + 1) & 0xFFFF);
    }
  }
}

TEST_F(PacedClientTest, DisconnectDropsWhatWaits) {
  LogInWithTightClass();
  for (std::uint32_t to : {11u, 22u, 33u}) client->SendMsg(to, "x");
  ASSERT_EQ(client->PacedWaiting(), 2u);
  const std::size_t mark = net->sent.size();
  client->LogOff();
  EXPECT_EQ(client->PacedWaiting(), 0u);
  // The sign-off frame (channel 1) went out at once, not behind the held ones.
  ASSERT_EQ(SentKinds(mark), (std::vector<std::string>{"1"}));
  platform::Loop().PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(SentKinds(mark), (std::vector<std::string>{"1"}));
  // A new login starts without limits until the server sends its classes.
  LogIn();
  const std::size_t after = net->sent.size();
  for (std::uint32_t to : {11u, 22u, 33u}) client->SendMsg(to, "x");
  EXPECT_EQ(net->sent.size(), after + 3);
}

TEST_F(PacedClientTest, MalformedClassesMeanNoLimitsAndANote) {
  std::vector<std::string> notes;
  client->OnRateNote = [&](icq::TObject*, const std::string& text) { notes.push_back(text); };
  LogIn();  // its 1/7 has no body
  ASSERT_TRUE(client->LoggedIn());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("1/7"), std::string::npos) << notes[0];
  const std::size_t mark = net->sent.size();
  for (int i = 0; i < 50; ++i) client->SendMsg(11, "x");
  EXPECT_EQ(net->sent.size(), mark + 50);
}

TEST_F(PacedClientTest, RateChangeRaisesTheLevelAndReleasesAtOnce) {
  std::vector<std::string> notes;
  client->OnRateNote = [&](icq::TObject*, const std::string& text) { notes.push_back(text); };
  LogInWithTightClass();
  for (std::uint32_t to : {11u, 22u, 33u}) client->SendMsg(to, "x");
  ASSERT_EQ(client->PacedWaiting(), 2u);
  // Code 4 (clear): class 1 back at level 80 of a window of 100.
  net->Feed(Snac(0x0001, 0x000A,
                 "00 04  00 01 00 00 00 64  00 00 00 3C 00 00 00 28 00 00 00 14 00 00 00 0A "
                 "00 00 00 50 00 00 00 50  00 00 00 00 00"));
  EXPECT_EQ(client->PacedWaiting(), 0u);
  EXPECT_EQ(notes, (std::vector<std::string>{"rate class 1: clear, level 80"}));
}

}  // namespace
}  // namespace client_test

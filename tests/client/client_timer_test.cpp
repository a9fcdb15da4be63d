// The login timer: TMyTimer on the main loop, and the login-server
// time limit of the component.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "client_fixture.h"
#include "icq/client/icq_client.h"
#include "icq/client/my_timer.h"
#include "icq/sock/net_util.h"
#include "platform/main_loop.h"
#include "support/pump.h"
#include "support/stalled_lookup.h"

namespace client_test {
namespace {

using namespace std::chrono_literals;

using testsupport::PumpFor;

// A handler that throws on every tick still gets at least three ticks: PumpUntil returns true only
// if ticks reaches 3 within 2 s, so the exception neither escapes the loop nor stops the timer.
TEST(MyTimer, TicksRepeatAndSwallowExceptions) {
  icq::TMyTimer timer;
  timer.SetInterval(20);
  int ticks = 0;
  timer.SetOnTimer([&](icq::TObject* s) {
    EXPECT_EQ(s, static_cast<icq::TObject*>(&timer));
    ++ticks;
    throw std::runtime_error("handler failure");
  });
  // At a 20 ms interval, three ticks take about 60 ms, well inside the 2 s limit.
  EXPECT_TRUE(platform::Loop().PumpUntil([&] { return ticks >= 3; }, 2s));
  // After disabling, the 100 ms pump spans five 20 ms intervals, so any tick that slipped through
  // would change the count.
  timer.SetEnabled(false);
  const int seen = ticks;
  PumpFor(100ms);
  EXPECT_EQ(ticks, seen);
}

// Being Enabled is not enough to run: Running stays false while no handler is set, and stays false
// with a zero interval even after a handler is set.
TEST(MyTimer, ZeroIntervalOrNoHandlerNeverTicks) {
  icq::TMyTimer no_handler;
  no_handler.SetInterval(10);
  EXPECT_TRUE(no_handler.Enabled());
  EXPECT_FALSE(no_handler.Running());

  icq::TMyTimer zero;
  int ticks = 0;
  zero.SetInterval(0);
  zero.SetOnTimer([&](icq::TObject*) { ++ticks; });
  EXPECT_FALSE(zero.Running());
  PumpFor(50ms);
  EXPECT_EQ(ticks, 0);
}

// The handler disables the timer from inside its own first tick. A 100 ms pump would allow about
// ten 10 ms ticks, so a count of exactly 1 shows the stop takes effect at once.
TEST(MyTimer, DefaultsAndStopFromInsideTick) {
  icq::TMyTimer timer;
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_TRUE(timer.Enabled());
  timer.SetInterval(10);
  int ticks = 0;
  timer.SetOnTimer([&](icq::TObject*) {
    ++ticks;
    timer.SetEnabled(false);
  });
  PumpFor(100ms);
  EXPECT_EQ(ticks, 1);
}

// With ConnectionTimeout at 1, the first event comes no sooner than 900 ms. The extra 1.5 s pump
// proves it fires only once: exactly one error plus one "failed", one disconnect, and the timer
// stopped.
TEST_F(ClientTest, LoginServerPhaseTimesOutOnce) {
  client->ConnectionTimeout = 1;
  const auto start = std::chrono::steady_clock::now();
  client->Login();
  EXPECT_TRUE(platform::Loop().PumpUntil([&] { return !events.empty(); }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  PumpFor(1500ms);
  EXPECT_EQ(events, (std::vector<std::string>{
                        ErrorEvent(icq::ERR_CONNTIMEOUT, icq::EM_CONN_TIMEOUT), "failed"}));
  // With no SetErrorLanguage call, the timeout text is the LANG_EN one.
  EXPECT_EQ(client->LastError(), icq::ICQLanguageText(icq::LANG_EN, icq::EM_CONN_TIMEOUT));
  EXPECT_EQ(net->disconnects, 1);
  EXPECT_FALSE(client->Timer().Running());
}

// Only the language changes: LastError now carries the LANG_RU text for the same message id.
TEST_F(ClientTest, TimeoutTextInErrorLanguage) {
  client->SetErrorLanguage(icq::LANG_RU);
  client->ConnectionTimeout = 1;
  client->Login();
  EXPECT_TRUE(platform::Loop().PumpUntil([&] { return !events.empty(); }, 5s));
  EXPECT_EQ(client->LastError(), icq::ICQLanguageText(icq::LANG_RU, icq::EM_CONN_TIMEOUT));
}

// The limit covers the whole login: following the redirect does not stop
// it, a session server that never finishes the login is timed out.
TEST_F(ClientTest, SessionServerPhaseIsTimedUntilLogin) {
  client->ConnectionTimeout = 1;
  const auto start = std::chrono::steady_clock::now();
  client->Login();
  // The channel-1 frame is followed by the channel-4 frame; the timer must survive that redirect.
  net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
  net->Feed(Flap(4, UnhexBytes("00 01 00 01 31  00 05 00 06 68 6F 73 74 3A 39  00 06 00 01 AA")));
  EXPECT_TRUE(client->Timer().Running());
  // A second channel-1 frame, as from the next server, does not stop the countdown either.
  net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
  EXPECT_TRUE(platform::Loop().PumpUntil([&] { return !events.empty(); }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  PumpFor(1500ms);
  EXPECT_EQ(events, (std::vector<std::string>{
                        ErrorEvent(icq::ERR_CONNTIMEOUT, icq::EM_CONN_TIMEOUT), "failed"}));
  EXPECT_EQ(net->disconnects, 2);  // the redirect's and the time-out's
  EXPECT_FALSE(net->open);
}

// LogIn() completes the login, so the timer is already stopped. The 1.5 s pump, past the 1 s
// limit, adds nothing after "login".
TEST_F(ClientTest, FinishedLoginIsNotTimed) {
  client->ConnectionTimeout = 1;
  LogIn();
  ASSERT_EQ(events, (std::vector<std::string>{"login"}));
  EXPECT_FALSE(client->Timer().Running());
  PumpFor(1500ms);
  EXPECT_EQ(events, (std::vector<std::string>{"login"}));
}

// Without setting ConnectionTimeout, Login starts no timer, and 1.2 s of pumping brings no event.
TEST_F(ClientTest, NoTimeoutWithZero) {
  client->Login();
  EXPECT_FALSE(client->Timer().Running());
  PumpFor(1200ms);
  EXPECT_TRUE(events.empty());
}

// A second Login resets the deadline. First Login at 0 s, second at 0.7 s: without a restart the
// limit would have fired at 1.0 s, yet at 1.4 s nothing has come. It fires near 1.7 s, and two
// events (error plus "failed") mean it fired once.
TEST_F(ClientTest, SecondLoginRestartsCountdown) {
  client->ConnectionTimeout = 1;
  client->Login();
  PumpFor(700ms);
  client->Login();
  PumpFor(700ms);  // 1.4 s after the first login, 0.7 s after the second
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(platform::Loop().PumpUntil([&] { return !events.empty(); }, 5s));
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(ClientTest, FailuresStopTheTimer) {
  client->ConnectionTimeout = 1;
  client->Login();
  client->NetConnectFailed();
  EXPECT_FALSE(client->Timer().Running());
  client->Login();
  client->LogOff();
  EXPECT_FALSE(client->Timer().Running());
  // The failure and log-off may have reported events of their own. Clearing them means the last
  // check sees only what a leftover timer would add.
  events.clear();
  PumpFor(1200ms);
  EXPECT_TRUE(events.empty());
}

using testsupport::lookups_begun;
using testsupport::lookups_ended;
using testsupport::StalledLookup;

// A login server whose name takes seconds to look up, with real sockets:
// the time limit fires on time, and signing off and logging in again return
// at once instead of waiting for the lookup.
TEST(ClientOnSockets, StalledNameLookupHoldsNothingUp) {
  // The 3 s stall is three times the 1 s limit, so a limit that waited for the lookup would break
  // the 1800 ms bound below.
  testsupport::lookup_stall_ms = 3000;
  // The client lives in the inner block, so it is destroyed while StalledLookup is still
  // installed. The previous lookup is restored only after that.
  const icq::TNameLookup previous = icq::SetNameLookup(&StalledLookup);
  {
    icq::TICQClient client;
    client.ICQServer = "stalled.example";
    client.UIN = 1001;
    client.Password = "secret";
    client.DisableDirectConnections = true;
    client.ConnectionTimeout = 1;
    std::vector<std::string> events;
    client.OnError = [&](icq::TObject*, icq::TErrorType t, const std::string&) {
      events.push_back("error " + std::to_string(static_cast<int>(t)));
    };
    client.OnConnectionFailed = [&](icq::TObject*) { events.push_back("failed"); };
    client.OnLogOff = [&](icq::TObject*) { events.push_back("logoff"); };
    const auto since = [](std::chrono::steady_clock::time_point t) {
      return std::chrono::steady_clock::now() - t;
    };

    const auto start = std::chrono::steady_clock::now();
    client.Login();
    ASSERT_TRUE(platform::Loop().PumpUntil([&] { return lookups_begun == 1; }, 2s));
    ASSERT_TRUE(platform::Loop().PumpUntil([&] { return !events.empty(); }, 5s));
    EXPECT_GE(since(start), 900ms);
    // The window is 0.9–1.8 s: late enough to be the 1 s limit, and well before the 3 s lookup
    // returns.
    EXPECT_LT(since(start), 1800ms) << "the time limit waited for the lookup";
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "error " + std::to_string(static_cast<int>(icq::ERR_CONNTIMEOUT)), "failed"}));

    // A second login is stuck in its own lookup: neither signing off nor
    // starting over waits for it.
    client.Login();
    // The LogOff that follows must return within 500 ms, even though this second lookup has 3 s
    // still to run.
    ASSERT_TRUE(platform::Loop().PumpUntil([&] { return lookups_begun == 2; }, 2s));
    auto t = std::chrono::steady_clock::now();
    client.LogOff();
    EXPECT_LT(since(t), 500ms);
    EXPECT_EQ(events.back(), "logoff");
    client.Login();
    ASSERT_TRUE(platform::Loop().PumpUntil([&] { return lookups_begun == 3; }, 2s));
    t = std::chrono::steady_clock::now();
    // A Login while the third lookup is pending returns at once and begins a fourth lookup
    // (checked next).
    client.Login();
    EXPECT_LT(since(t), 500ms);
    ASSERT_TRUE(platform::Loop().PumpUntil([&] { return lookups_begun == 4; }, 2s));
    client.LogOff();
    // The abandoned lookups come back and their threads end without events.
    const std::size_t seen = events.size();
    // Four stalled lookups of 3 s each all end within 15 s. The 200 ms pump gives any late
    // callback time to land, and the unchanged event count shows none did.
    ASSERT_TRUE(platform::Loop().PumpUntil([&] { return lookups_ended == 4; }, 15s));
    PumpFor(200ms);
    EXPECT_EQ(events.size(), seen);
  }
  icq::SetNameLookup(previous);
}

}  // namespace
}  // namespace client_test

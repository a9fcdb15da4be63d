// The component's operations refuse to run off the main thread in builds
// that keep the check.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "client_fixture.h"
#include "platform/main_loop.h"
#include "platform/main_thread_check.h"

namespace {

TEST(MainThreadEntryDeathTest, ClientOperationsAbortOffTheMainThread) {
  if (!platform::kMainThreadChecks) GTEST_SKIP() << "the check is compiled out in this build";
  // The threadsafe style runs each death statement in a newly started copy of the test binary,
  // which suits statements that create threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Binding the loop here makes this thread the main thread for the check, so each worker thread
  // below counts as off it.
  platform::Loop().BindToCurrentThread();
  icq::TICQClient client(std::make_unique<client_test::RecordingNet>());
  const struct {
    std::string function;
    std::function<void()> call;
  } cases[] = {
      {"TICQClient::Login", [&] { client.Login(); }},
      {"TICQClient::LogOff", [&] { client.LogOff(); }},
      {"TICQClient::SendMsg", [&] { client.SendMsg(12345, "hi"); }},
      {"TICQClient::SetErrorLanguage", [&] { client.SetErrorLanguage(icq::LANG_RU); }},
  };
  // Each call runs on its own std::thread, and the child must die with a message that names the
  // function; the streamed name labels a failing case.
  for (const auto& c : cases)
    EXPECT_DEATH(
        {
          std::thread worker(c.call);
          worker.join();
        },
        c.function + ".*called off the main thread")
        << c.function;
}

}  // namespace

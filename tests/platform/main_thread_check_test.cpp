/*
 * Tests PLATFORM_DCHECK_MAIN_THREAD against the thread the loop is bound to. The check passes
 * there and aborts elsewhere, naming the function. Once a thread is bound, IsMainThreadOrUnbound
 * is false on any other thread.
 */
#include "platform/main_thread_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/main_loop.h"

namespace {

void MainThreadOnlyOperation() { PLATFORM_DCHECK_MAIN_THREAD(); }

TEST(MainThreadCheck, PassesOnTheMainThread) {
  platform::Loop().BindToCurrentThread();
  MainThreadOnlyOperation();
  EXPECT_TRUE(platform::Loop().IsMainThreadOrUnbound());
}

TEST(MainThreadCheckDeathTest, AbortsNamingTheFunctionOffTheMainThread) {
  // Builds where kMainThreadChecks is false compile the check out, so there would be no abort to
  // expect.
  if (!platform::kMainThreadChecks) GTEST_SKIP() << "the check is compiled out in this build";
  // The death statement starts a thread, so the threadsafe style is used.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::Loop().BindToCurrentThread();
  EXPECT_DEATH(
      {
        std::thread worker(MainThreadOnlyOperation);
        worker.join();
      },
      "MainThreadOnlyOperation.*called off the main thread");
}

TEST(MainThreadCheck, OtherThreadsAreNotTheMainThreadOnceOneIsBound) {
  platform::Loop().BindToCurrentThread();
  bool elsewhere = true;
  std::thread worker([&] { elsewhere = platform::Loop().IsMainThreadOrUnbound(); });
  worker.join();
  EXPECT_FALSE(elsewhere);
}

}  // namespace

// The sockets' and the listening server's operations refuse to run off the
// main thread in builds that keep the check.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "icq/sock/event_socket.h"
#include "icq/sock/tcp_server.h"
#include "platform/main_loop.h"
#include "platform/main_thread_check.h"

namespace {

using namespace icq;

void OnWorker(const std::function<void()>& call) {
  std::thread worker(call);
  worker.join();
}

TEST(MainThreadEntryDeathTest, SocketAndServerOperationsAbortOffTheMainThread) {
  if (!platform::kMainThreadChecks) GTEST_SKIP() << "the check is compiled out in this build";
  // The "threadsafe" style re-runs the test binary for each death check instead of forking a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Makes this thread the main thread that the checks compare against, so it must come before the
  // socket and server are created.
  platform::Loop().BindToCurrentThread();
  auto socket = platform::Thread::Create<TEventSocket>();
  auto server = platform::Thread::Create<TTCPServer>();
  socket->Host = "127.0.0.1";
  const char byte = 'x';
  const struct {
    std::string function;
    std::function<void()> call;
  } cases[] = {
      {"TCustomSocket::Connect", [&] { socket->Connect(); }},
      {"TCustomSocket::AttachHandle", [&] { socket->AttachHandle(-1); }},
      {"TCustomSocket::Disconnect", [&] { socket->Disconnect(); }},
      {"TCustomSocket::SendData", [&] { socket->SendData(&byte, 1); }},
      {"TCustomSocket::Destroy", [&] { socket->Destroy(); }},
      {"TTCPServer::Listen", [&] { server->Listen(); }},
      {"TTCPServer::Close", [&] { server->Close(); }},
      {"TTCPServer::Destroy", [&] { server->Destroy(); }},
  };
  // Each case must die with a message that names its own function, followed by "called off the
  // main thread".
  for (const auto& c : cases)
    EXPECT_DEATH(OnWorker(c.call), c.function + ".*called off the main thread") << c.function;
  // The deaths happen in child processes, so both objects are still alive here and are destroyed
  // on the main thread.
  socket->Destroy();
  server->Destroy();
}

}  // namespace

#pragma once
// What the bot needs of the messenger client: the three operations, the
// two properties it writes, and the events it listens to. The real one
// wraps TICQClient; tests use a recording fake.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/reply_rules.h"
#include "icq/works/icq_types.h"

namespace app {

class Messenger : public ReplySender {
 public:
  // Component strings (password, messages) are bytes in the ANSI code page.
  virtual void SetPassword(const std::string& password) = 0;
  virtual void SetUIN(std::uint32_t uin) = 0;
  // Login(STATUS_ONLINE, no extra flag).
  virtual void Login() = 0;
  virtual void LogOff() = 0;
  // Messages held back until the server's rate limits allow them.
  virtual std::size_t RepliesWaiting() const { return 0; }

  // Fired on the main thread. The window handles the first only.
  std::function<void(const std::string& msg, const std::string& uin)> OnMessageRecv;
  std::function<void()> OnLogin;
  std::function<void()> OnConnectionFailed;
  std::function<void()> OnLogOff;
  std::function<void(icq::TErrorType type, const std::string& text)> OnError;
  // A note about the server's rate limits, for the log.
  std::function<void(const std::string& text)> OnRateNote;
};

}  // namespace app

#pragma once
// The bot's messenger replaced by a recorder, for the reply and window
// tests: every call lands as a line in `calls`.

#include <cstdint>
#include <string>
#include <vector>

#include "app/messenger.h"

namespace testsupport {

class RecordingMessenger : public app::Messenger {
 public:
  // With `reports_logoff`, LogOff reports the drop as the component does
  // while logging off (OnConnectionFailed, then OnLogOff).
  explicit RecordingMessenger(bool reports_logoff = false) : reports_logoff_(reports_logoff) {}

  void SetPassword(const std::string& p) override { calls.push_back("password " + p); }
  void SetUIN(std::uint32_t uin) override { calls.push_back("uin " + std::to_string(uin)); }
  void Login() override { calls.push_back("login"); }
  void LogOff() override {
    calls.push_back("logoff");
    if (!reports_logoff_) return;
    if (OnConnectionFailed) OnConnectionFailed();
    if (OnLogOff) OnLogOff();
  }
  void SendMsg(std::uint32_t uin, const std::string& text) override {
    calls.push_back("send " + std::to_string(uin) + " " + text);
  }

  std::size_t RepliesWaiting() const override { return waiting; }

  std::vector<std::string> calls;
  std::size_t waiting = 0;  // what RepliesWaiting reports

 private:
  bool reports_logoff_;
};

}  // namespace testsupport

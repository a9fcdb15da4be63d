#pragma once
// The bot's messenger: a TICQClient configured from the options with the
// settings the window stored (Russian error texts, port range 3000-50000,
// rich text kept as it is, no login timeout unless asked).

#include <memory>

#include "app/messenger.h"
#include "app/options.h"
#include "icq/client/icq_client.h"

namespace app {

class IcqMessenger : public Messenger {
 public:
  explicit IcqMessenger(const Settings& settings);
  ~IcqMessenger() override;

  void SetPassword(const std::string& password) override { client_->Password = password; }
  void SetUIN(std::uint32_t uin) override { client_->UIN = uin; }
  void Login() override { client_->Login(0 /* STATUS_ONLINE */, false); }
  void LogOff() override { client_->LogOff(); }
  void SendMsg(std::uint32_t uin, const std::string& text) override { client_->SendMsg(uin, text); }
  std::size_t RepliesWaiting() const override { return client_->PacedWaiting(); }

  icq::TICQClient& client() { return *client_; }

 private:
  std::unique_ptr<icq::TICQClient> client_;
};

}  // namespace app

// The bot's messenger on the real component: which component events reach
// the bot's reply rules.

#include "app/icq_messenger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Offline messages reach the reply rules only with --answer-offline; without
// it the component has no handler for them and so never asks for them.
TEST(IcqMessenger, OfflineMessagesAnsweredOnlyWhenAsked) {
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    app::Settings settings;
    settings.answer_offline = answer;
    app::IcqMessenger messenger(settings);
    std::vector<std::string> got;
    messenger.OnMessageRecv = [&](const std::string& msg, const std::string& uin) {
      got.push_back(uin + ": " + msg);
    };
    icq::TICQClient& client = messenger.client();
    EXPECT_EQ(static_cast<bool>(client.OnOfflineMsgRecv), answer);
    if (client.OnOfflineMsgRecv) client.OnOfflineMsgRecv(&client, 37758.6, "hi", "1002");
    client.OnMessageRecv(&client, "live", "1003");
    const std::vector<std::string> want = answer
                                              ? std::vector<std::string>{"1002: hi", "1003: live"}
                                              : std::vector<std::string>{"1003: live"};
    EXPECT_EQ(got, want);
  }
}

}  // namespace

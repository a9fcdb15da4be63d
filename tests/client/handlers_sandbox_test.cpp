// What the server sends after login, end to end: the component logged in at
// the Python sandbox server on 127.0.0.1, another account (the sandbox's
// visitor client) or the sandbox's control port sending, the component's
// events and the packets the sandbox receives back checked.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "icq/client/icq_client.h"
#include "platform/main_loop.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/pump.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FindProgram;
using testsupport::PumpFor;
using testsupport::Sandbox;
using testsupport::TempDir;

constexpr std::uint32_t kBot = 1001;  // 1001 = 0x03E9

std::string E(const std::string& text) { return testsupport::Escaped(text); }

class HandlersSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox = std::make_unique<Sandbox>(std::vector<std::string>{"1001:secret1", "1002:secret2"});
    ASSERT_TRUE(sandbox->ready()) << "the sandbox server did not start";
    client = std::make_unique<icq::TICQClient>();
    client->ICQServer = "127.0.0.1";
    client->ICQPort = sandbox->login_port;
    client->UIN = kBot;
    client->Password = "secret1";
    using S = const std::string&;
    using icq::TObject;
    client->OnLogin = [this](TObject*) { events.push_back("login"); };
    client->OnConnectionFailed = [this](TObject*) { events.push_back("failed"); };
    client->OnMessageRecv = [this](TObject*, S msg, S uin) {
      events.push_back("MessageRecv " + E(msg) + "|" + uin);
    };
    client->OnURLRecv = [this](TObject*, S desc, S url, S uin) {
      events.push_back("URLRecv " + E(desc) + "|" + E(url) + "|" + uin);
    };
    client->OnAutoMsgResponse = [this](TObject*, S uin, std::uint16_t id, std::uint8_t st, S m) {
      events.push_back("AutoMsgResponse " + uin + "|" + std::to_string(id) + "|" +
                       std::to_string(st) + "|" + E(m));
    };
    client->OnStatusChange = [this](TObject*, S uin, std::uint32_t status) {
      events.push_back("StatusChange " + uin + "|" + std::to_string(status));
    };
    client->OnOnlineInfo = [this](TObject*, S uin, std::uint16_t port, S in, S ext, double time,
                                  std::uint16_t, std::uint32_t, std::uint32_t, std::uint8_t proto,
                                  std::uint8_t caps) {
      char t[32];
      std::snprintf(t, sizeof t, "%.6f", time);
      events.push_back("OnlineInfo " + uin + "|" + std::to_string(port) + "|" + in + "|" + ext +
                       "|" + t + "|" + std::to_string(proto) + "|" + std::to_string(caps));
    };
    client->OnUserOffline = [this](TObject*, S uin) { events.push_back("UserOffline " + uin); };
    client->OnOfflineMsgRecv = [this](TObject*, double when, S msg, S uin) {
      char t[32];
      std::snprintf(t, sizeof t, "%.6f", when);
      events.push_back(std::string("OfflineMsgRecv ") + t + "|" + E(msg) + "|" + uin);
    };
    client->OnMsgAck = [this](TObject*, S uin, std::uint16_t id) {
      events.push_back("MsgAck " + uin + "|" + std::to_string(id));
    };
    client->OnAdvancedMsgAck = [this](TObject*, S uin, std::uint16_t id, std::uint8_t type, S m) {
      events.push_back("AdvancedMsgAck " + uin + "|" + std::to_string(id) + "|" +
                       std::to_string(type) + "|" + E(m));
    };
    client->OnServerListRecv = [this](TObject*, icq::TSrvContactList list) {
      std::string line = "ServerListRecv";
      for (const auto& r : list)
        line += " {" + std::to_string(r.UIN) + "," + E(r.Name) + "," + std::to_string(r.ItemType) +
                "," + std::to_string(r.GroupID) + "," + (r.Authorized ? "auth" : "noauth") + "}";
      events.push_back(line);
    };
    client->OnAuthRequest = [this](TObject*, S uin, S reason) {
      events.push_back("AuthRequest " + uin + "|" + E(reason));
    };
    client->OnAuthResponse = [this](TObject*, S uin, bool granted, S reason) {
      events.push_back("AuthResponse " + uin + "|" + std::to_string(granted) + "|" + E(reason));
    };
    client->OnAddedYou = [this](TObject*, S uin) { events.push_back("AddedYou " + uin); };
    client->OnUnregisterOk = [this](TObject*) { events.push_back("UnregisterOk"); };
  }

  void TearDown() override {
    client.reset();
    // Let the released socket threads finish their last notifications.
    PumpFor(50ms);
  }

  // `keep_later` keeps the events that came in the same pass as the login
  // (a reply to what the client asks for at login may be among them).
  void LogIn(bool keep_later = false) {
    client->Login();
    ASSERT_TRUE(WaitForCount(1)) << ::testing::PrintToString(events);
    ASSERT_EQ(events[0], "login");
    ASSERT_EQ(sandbox->Control("wait_online 1001 timeout=10"), "OK");
    if (keep_later)
      events.erase(events.begin());
    else
      events.clear();
  }

  // Runs the main loop until `n` events have arrived.
  bool WaitForCount(std::size_t n, std::chrono::milliseconds limit = 15s) {
    return platform::Loop().PumpUntil([&] { return events.size() >= n; }, limit);
  }

  // The frames the bot sent that match `filters`, polled while the main
  // loop keeps running (the bot's socket needs it to get them out).
  std::string FramesOnceThere(const std::string& filters) {
    std::string reply;
    platform::Loop().PumpUntil(
        [&] {
          reply = sandbox->Control("frames 1001 " + filters);
          return reply.rfind("OK 0", 0) != 0;
        },
        10s);
    return reply;
  }

  std::unique_ptr<Sandbox> sandbox;
  std::unique_ptr<icq::TICQClient> client;
  std::vector<std::string> events;
};

TEST_F(HandlersSandboxTest, AnotherAccountSendsAPlainMessage) {
  client->SetContactList({"1002"});
  LogIn();
  TempDir dir;
  ChildProcess visitor({FindProgram("python3"), std::string(PARROTINE_SANDBOX_DIR) + "/visitor.py",
                        "--server", "127.0.0.1:" + std::to_string(sandbox->login_port), "--uin",
                        "1002", "--password", "secret2", "--to", "1001", "--wait-online", "--send",
                        "hello bot", "--send", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
                       dir.path() + "/visitor.log",
                       ChildProcess::kCaptureStdout | ChildProcess::kKeepStdin);
  // Presence of the visitor, then its two messages (the second one goes
  // out in Windows-1251 with character set 0 and arrives unchanged).
  ASSERT_TRUE(WaitForCount(4)) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], "StatusChange 1002|0");
  EXPECT_EQ(events[1].rfind("OnlineInfo 1002|0|0.0.0.0|127.0.0.1|", 0), 0u) << events[1];
  EXPECT_EQ(events[2], "MessageRecv hello bot|1002");
  EXPECT_EQ(events[3], "MessageRecv \\xCF\\xF0\\xE8\\xE2\\xE5\\xF2|1002");
  EXPECT_EQ(visitor.Wait(10s), 0);
  ASSERT_TRUE(WaitForCount(5)) << ::testing::PrintToString(events);
  EXPECT_EQ(events[4], "UserOffline 1002");
  EXPECT_EQ(sandbox->Control("anomalies"), "OK 0 []");
}

// TLV 0x2711 as sent below: the 47 header bytes (0x1B, sequence 12 34 at
// offset 27, the type and flags at 45 and 46), status and priority, text.
std::string Ext(const std::string& type_flags, const std::string& body_hex) {
  return "1B000800" + std::string(32, '0') + "00000300000000" + "1234" + "0E001234" +
         std::string(24, '0') + type_flags + "00000100" + body_hex;
}

TEST_F(HandlersSandboxTest, ChannelTwoMessageIsAcknowledgedThroughTheServer) {
  LogIn();
  ASSERT_EQ(sandbox->Control("msg2 1001 from=1002 cookie=A1A2A3A4002AB7B8 ext=" + Ext("0100",
                                                                                      "0600"
                                                                                      "48656C6C6F"
                                                                                      "00")),
            "OK");
  ASSERT_TRUE(WaitForCount(1)) << ::testing::PrintToString(events);
  EXPECT_EQ(events, (std::vector<std::string>{"MessageRecv Hello|1002"}));
  const std::string frames = FramesOnceThere("family=4 subtype=11");
  // OK 1, then the frame: header with the bot's sequence, SNAC 4/0x0B,
  // cookie and channel, "1002", reason 3, the 47 bytes, 00000000, tail.
  const std::string expected_tail =
      "0059"
      "0004000b000000000000"
      "a1a2a3a4002ab7b8"
      "0002"
      "0431303032"
      "0003"
      "1b000800" +
      std::string(32, '0') +
      "00000300000000"
      "1234"
      "0e001234" +
      std::string(24, '0') +
      "0100"
      "00000000"
      "01000000000000ffffff00";
  ASSERT_EQ(frames.rfind("OK 1 2a02", 0), 0u) << frames;
  EXPECT_EQ(frames.substr(std::string("OK 1 2a02").size() + 4), expected_tail);
}

TEST_F(HandlersSandboxTest, AwayMessageRequestIsAnsweredWithTheAutoAwayMessage) {
  client->AutoAwayMessage = "Back soon";
  LogIn();
  ASSERT_EQ(sandbox->Control("msg2 1001 from=1002 request=1 cookie=0000000000070000 ext=" +
                             Ext("e803", "010000")),
            "OK");
  const std::string frames = FramesOnceThere("family=4 subtype=11");
  ASSERT_EQ(frames.rfind("OK 1 2a02", 0), 0u) << frames;
  // ... the 47 bytes, status 00000000, then "Back soon" zero-terminated.
  EXPECT_EQ(frames.substr(frames.size() - 2 * (4 + 12)), "000000000a004261636b20736f6f6e00");
  EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
}

TEST_F(HandlersSandboxTest, ChannelFourUrlAndPresenceWithDirectConnectionData) {
  LogIn();
  ASSERT_EQ(
      sandbox->Control("msg4 1001 from=1002 type=4 text_hex=53697465FE687474703A2F2F782E6F7267"),
      "OK");
  ASSERT_EQ(sandbox->Control("online 1001 contact=1002 status=0x11 ext_ip=10.1.2.3 "
                             "int_ip=192.168.0.5 port=6000 dccookie=0x1234 caps=cap2,cap8 "
                             "signon=86400"),
            "OK");
  ASSERT_TRUE(WaitForCount(3)) << ::testing::PrintToString(events);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "URLRecv Site|http://x.org|1002", "StatusChange 1002|17",
                        "OnlineInfo 1002|6000|192.168.0.5|10.1.2.3|25570.000000|8|10"}));
}

TEST_F(HandlersSandboxTest, OfflineMessagesAreDeliveredAndThenDeleted) {
  ASSERT_EQ(sandbox->Control("queue_offmsg 1001 from=1002 text=\"while you were out\" "
                             "when=2003-05-17T14:30"),
            "OK 1");
  // With a handler for them, the client asks for the stored messages itself.
  LogIn(/*keep_later=*/true);
  ASSERT_TRUE(WaitForCount(1)) << ::testing::PrintToString(events);
  // Two meta requests, each the session's first (request id 00010002, meta
  // sequence 2): the request 3C after the login, the delete 3E after the
  // end of the list. TLV 1: chunk length 8, UIN 1001 LE, type, sequence.
  std::string frames;
  platform::Loop().PumpUntil(
      [&] {
        frames = sandbox->Control("frames 1001 family=0x15 subtype=2");
        return frames.rfind("OK 2 ", 0) == 0;
      },
      10s);
  ASSERT_EQ(frames.rfind("OK 2 ", 0), 0u) << frames;
  const std::string request = frames.substr(5, 60);
  const std::string erase = frames.substr(66);
  const std::string body =
      "0018"
      "00150002000000010002"
      "0001000a"
      "0800"
      "e9030000";
  EXPECT_EQ(request.substr(0, 4), "2a02");
  EXPECT_EQ(request.substr(8), body +
                                   "3c00"
                                   "0200");
  EXPECT_EQ(erase.substr(0, 4), "2a02");
  EXPECT_EQ(erase.substr(8), body +
                                 "3e00"
                                 "0200");
  EXPECT_EQ(events,
            (std::vector<std::string>{"OfflineMsgRecv 37758.604167|while you were out|1002"}));
  // The sandbox dropped the stored message when it got the delete request.
  platform::Loop().PumpUntil([&] { return sandbox->Control("offline_store 1001") == "OK 0"; }, 10s);
  EXPECT_EQ(sandbox->Control("offline_store 1001"), "OK 0");
}

TEST_F(HandlersSandboxTest, ServerListAcksAndAuthorisation) {
  LogIn();
  const std::string ssi =
      "ssi 1001 item=1,5,0,\"\xD0\x94\xD1\x80\xD1\x83\xD0\xB7\xD1\x8C\xD1\x8F\" "
      "item=0,5,0x1234,1002,nick=\xD0\x90\xD0\xBD\xD1\x8F,noauth";
  const std::string commands[] = {
      ssi,
      "sack 1001 to=1002 cookie=0000000012345678",
      "cack 1001 from=1002 cookie=A1A2A3A4002AB7B8 type=1 accept=4 text=busy",
      "cack 1001 from=1002 cookie=A1A2A3A4002BB7B8 type=0xE8 accept=0 text=\"gone fishing\"",
      "authreq 1001 from=1002 reason=\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"",
      "authreply 1001 from=1002 granted=1 reason=ok",
      "addedyou 1001 from=1002",
  };
  for (const std::string& command : commands) ASSERT_EQ(sandbox->Control(command), "OK") << command;
  ASSERT_TRUE(WaitForCount(7)) << ::testing::PrintToString(events);
  EXPECT_EQ(events,
            (std::vector<std::string>{"ServerListRecv {5,\\xC4\\xF0\\xF3\\xE7\\xFC\\xFF,1,5,auth} "
                                      "{1002,\\xC0\\xED\\xFF,0,5,noauth}",
                                      "MsgAck 1002|22136", "AdvancedMsgAck 1002|42|4|busy",
                                      "AutoMsgResponse 1002|43|232|gone fishing",
                                      "AuthRequest 1002|\\xCF\\xF0\\xE8\\xE2\\xE5\\xF2",
                                      "AuthResponse 1002|1|ok", "AddedYou 1002"}));
}

TEST_F(HandlersSandboxTest, UnregistrationSignsOff) {
  LogIn();
  ASSERT_EQ(sandbox->Control("clear 1001"), "OK");
  ASSERT_EQ(sandbox->Control("meta 1001 type=0x07DA data=B4000A"), "OK");
  ASSERT_TRUE(WaitForCount(1)) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], "UnregisterOk");
  // The empty channel-1 frame ends the session at the server.
  const std::string frames = FramesOnceThere("channel=1 conn=session");
  ASSERT_EQ(frames.rfind("OK 1 2a01", 0), 0u) << frames;
  EXPECT_EQ(frames.substr(frames.size() - 4), "0000") << frames;
  EXPECT_EQ(sandbox->Control("wait_offline 1001 timeout=10"), "OK");
}

}  // namespace

// Peer packets reaching the component over a real direct connection: the
// independent Python peer (tests/sandbox/peer_v8.py) connects to the
// manager's port, runs the handshake, sends scrambled packets and prints
// what comes back; the component's events are logged alongside.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "handler_harness.h"
#include "icq/direct/dc_manager.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/pump.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Fill;
using testsupport::Unhex;

// Contact 1002 comes online: TLV 0x0C (internal 127.0.0.1, port 8000,
// type 4, protocol 8, cookie 11223344 written LE), then TLV 0x0A.
std::string PeerOnline() {
  return Unhex("00 03 00 0B 00 00 00 00 00 00 04") + "1002" + Unhex("00 00 00 02") +
         Unhex("00 0C 00 25 7F 00 00 01 00 00 1F 40 04 00 08 44 33 22 11") + Fill(8) + Fill(8) +
         Fill(6) + Unhex("00 0A 00 04 7F 00 00 01");
}

// Runs the peer with `args` against the component's port while the loop
// runs; its output lines.
std::vector<std::string> RunPeer(std::uint16_t port, const std::vector<std::string>& args,
                                 int* exit_code) {
  testsupport::TempDir dir;
  std::vector<std::string> argv = {"python3",   std::string(PARROTINE_SANDBOX_DIR) + "/peer_v8.py",
                                   "--port",    std::to_string(port),
                                   "--uin",     "1002",
                                   "--to",      "1234",
                                   "--cookie",  "0x11223344",
                                   "--timeout", "10"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess peer(argv, dir.path() + "/out", dir.path() + "/err");
  *exit_code = -1;
  testsupport::Pump(
      [&] {
        const int code = peer.Wait(0ms);
        if (!peer.running()) *exit_code = code;
        return !peer.running();
      },
      30000ms);
  std::vector<std::string> lines;
  std::istringstream out(dir.Read("out"));
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  if (*exit_code != 0) lines.push_back("stderr: " + dir.Read("err"));
  return lines;
}

TEST(DirectPackets, EveryKindGetsItsEventsAndAnswer) {
  HandlerHarness h;
  h.client().UIN = 1234;
  h.client().AutoAwayMessage = "Gone fishing";
  h.client().Login();
  ASSERT_NE(h.client().DirectControl(), nullptr);
  h.FeedSnac(PeerOnline());

  int code = -1;
  const std::vector<std::string> replies =
      RunPeer(h.client().DirectControl()->ListenPort, {"--packet", "plain:hello",
                                                       "--packet", "plain:",
                                                       "--packet", "url:Site|http://x.example/",
                                                       "--packet", "contacts:1003|Ann|1004|Bob",
                                                       "--packet", "contacts-request:need them",
                                                       "--packet", "file:Photos|cat.jpg|2048|4000",
                                                       "--packet", "away:",
                                                       "--packet", "cancel",
                                                       "--packet", "unknown-command",
                                                       "--packet", "other-type",
                                                       "--packet", "bad-check:hi",
                                                       "--packet", "file-accept:5000",
                                                       "--packet", "away:0x03FF",
                                                       "--packet", "plain:end"},
              &code);
  EXPECT_EQ(code, 0);
  // Acknowledgements carry the sequence of what they answer (0x0100 + the
  // packet's place); a packet without an answer leaves nothing behind, as
  // the next answer shows.
  const std::vector<std::string> expected_replies = {
      "handshake uin=1234 port=" + std::to_string(h.client().DirectControl()->ListenPort) +
          " cookie=0x11223344",
      "reply command=0x07DA seq=0x0100 type=0x0001 status=0 text=",
      "reply command=0x07DA seq=0x0101 type=0x0001 status=0 text=",
      "reply command=0x07DA seq=0x0102 type=0x0001 status=0 text=",
      "reply command=0x07DA seq=0x0103 type=0x0001 status=0 text=",
      "reply command=0x07DA seq=0x0104 type=0x0001 status=0 text=",
      "sent seq=0x0105",
      "reply command=0x07DA seq=0x0106 type=0x03E8 status=0 text=Gone fishing",
      "sent seq=0x0107",
      "reply command=0x07DA seq=0x0108 type=0x0001 status=0 text=",
      "reply command=0x07DA seq=0x0109 type=0x0001 status=0 text=",
      "sent seq=0x010A",
      "sent seq=0x010B",
      "reply command=0x07DA seq=0x010C type=0x03FF status=0 text=Gone fishing",
      "reply command=0x07DA seq=0x010D type=0x0001 status=0 text=",
  };
  EXPECT_EQ(replies, expected_replies);

  const std::vector<std::string> expected_events = {
      "StatusChange 1002|0",
      "OnlineInfo 1002|port=8000|int=127.0.0.1|ext=127.0.0.1|time=0.000000|idle=0|icq=0|"
      "miranda=0|proto=8|caps=0",
      "MessageRecv hello|1002",
      "MessageRecv |1002",
      "URLRecv Site|http://x.example/|1002",
      "ContactListRecv 1002|[1003=Ann,1004=Bob]",
      "ContactListRequest 1002|need them",
      "FTRequest kind=0 cookie=00000000 id=0 uin=1002 desc=Photos file=cat.jpg size=2048 "
      "seq=261 port=4000",
      "DirectPacketAck 267",
      "MessageRecv end|1002",
  };
  EXPECT_EQ(h.log(), expected_events);
}

}  // namespace

namespace {

struct OrderCase {
  const char* name;
  std::string tlvs;  // after the TLV count
  std::string count;
  std::vector<std::string> errors;
  bool recorded;
  std::string external;  // the recorded external address, as hex
};

// Where the direct-connection block stands relative to the external
// address decides when the contact reaches the manager.
TEST(DirectPresence, BlockBeforeAfterOrWithoutTheAddress) {
  // Internal 10.0.0.7, port 0x1F41, the given type, cookie 11223344 (LE).
  const auto block = [](const char* type) {
    return Unhex(std::string("00 0C 00 25 0A 00 00 07 00 00 1F 41 ") + type +
                 " 00 08 44 33 22 11") +
           Fill(22);
  };
  const std::string ext = Unhex("00 0A 00 04 C0 A8 00 09");
  const std::string warning =
      "Error 2|Cannot establish direct connection because remote client uses unknown proxy type";
  const OrderCase cases[] = {
      {"block, then address", block("04") + ext, "00 02", {}, true, "C0 A8 00 09"},
      {"address, then block", ext + block("04"), "00 02", {warning}, true, "C0 A8 00 09"},
      {"block alone: the internal address stands in",
       block("02"),
       "00 01",
       {},
       true,
       "0A 00 00 07"},
      {"block alone with an unknown type", block("01"), "00 01", {warning}, false, ""},
      {"address alone", ext, "00 01", {warning}, false, ""},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerHarness h;
    h.client().UIN = 1234;
    h.client().Login();
    h.FeedSnac(Unhex("00 03 00 0B 00 00 00 00 00 00 04") + "1002" + Unhex("00 00 " + c.count) +
               c.tlvs);
    std::vector<std::string> errors;
    for (const std::string& line : h.log())
      if (line.rfind("Error", 0) == 0) errors.push_back(line);
    EXPECT_EQ(errors, c.errors);
    const icq::TDirectControl& dc = *h.client().DirectControl();
    ASSERT_EQ(dc.Contacts.size(), c.recorded ? 1u : 0u);
    if (!c.recorded) continue;
    const icq::TDCContact& contact = *dc.Contacts[0];
    EXPECT_EQ(contact.UIN, 1002u);
    EXPECT_EQ(contact.Cookie, 0x11223344u);
    EXPECT_EQ(contact.Port, 0x1F41);
    EXPECT_EQ(testsupport::Hex(std::string(reinterpret_cast<const char*>(&contact.ExternalIP), 4)),
              c.external);
    EXPECT_EQ(testsupport::Hex(std::string(reinterpret_cast<const char*>(&contact.InternalIP), 4)),
              "0A 00 00 07");
  }
}

}  // namespace

namespace {

// A handler may log off (and so free the manager with the session that is
// delivering) while a direct message is being handled.
TEST(DirectPackets, LogOffInsideADirectMessage) {
  HandlerHarness h;
  h.client().UIN = 1234;
  h.client().Login();
  h.FeedSnac(PeerOnline());
  bool logged_off = false;
  h.client().OnMessageRecv = [&](icq::TObject*, const std::string& text, const std::string&) {
    if (text == "bye") {
      h.client().LogOff();
      logged_off = true;
    }
  };
  int code = -1;
  const std::vector<std::string> replies =
      RunPeer(h.client().DirectControl()->ListenPort, {"--packet", "plain:bye"}, &code);
  EXPECT_TRUE(logged_off);
  EXPECT_EQ(h.client().DirectControl(), nullptr);
  // The connection ends without an acknowledgement.
  EXPECT_EQ(code, 1);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies[0].rfind("handshake uin=1234", 0), 0u);
  testsupport::PumpFor(100ms);
}

}  // namespace

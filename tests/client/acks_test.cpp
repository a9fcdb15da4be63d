// Message acknowledgements: the server's (SNAC 4/0x0C) and the receiving
// client's (SNAC 4/0x0B), each row a frame written as bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_harness.h"
#include "support/hex.h"

using testsupport::Fill;
using testsupport::Unhex;

namespace {

// One table row: the label that SCOPED_TRACE attaches to failures, the SNAC bytes fed to the
// harness, and the exact log lines expected afterwards. An empty log means that no handler fired.
struct AckCase {
  const char* name;
  std::string frame;
  std::vector<std::string> log;
};

// Each row gets a fresh HandlerHarness, so log lines from one row cannot reach the next. The
// comparison is exact, which means an extra or missing handler call fails the row.
void RunTable(const std::vector<AckCase>& table) {
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    HandlerHarness h;
    h.FeedSnac(row.frame);
    EXPECT_EQ(h.log(), row.log);
  }
}

// After the 10-byte SNAC header come 8 cookie bytes, a 2-byte channel, and a one-byte length
// followed by the UIN digits. In the first row, cookie bytes 5 to 8 are 12 34 56 78, and the low
// word 0x5678 gives 22136. In the second row they are 00 FF FF A9, which gives 0xFFA9 = 65449. A
// frame that stops right after the header still logs, with an empty UIN and ID 0.
TEST(ServerAck, Table) {
  RunTable({
      {"ID is the low word of cookie bytes 5 to 8",
       Unhex("00 04 00 0C 00 00 00 00 00 00 00 00 00 00 12 34 56 78 00 01 05") + "12345",
       {"MsgAck 12345|22136"}},
      {"cookie of SendMsg: zero high half",
       Unhex("00 04 00 0C 00 00 00 00 00 00 00 00 00 00 00 FF FF A9 00 01 06") + "654321",
       {"MsgAck 654321|65449"}},
      {"truncated: empty UIN, zero ID", Unhex("00 04 00 0C 00 00 00 00 00 00"), {"MsgAck |0"}},
  });
}

// Client acknowledgement: cookie (ID 0x002A in bytes 5-6), channel 2, UIN,
// reason 3, 45 header bytes, message type, flags, accept status and three
// more status/priority bytes, then the optional text.
std::string ClientAck(const std::string& type_flags_status, const std::string& tail) {
  // The four literal bytes after the reason, plus Fill(41), make the 45 header bytes. The three
  // bytes from type_flags_status follow, for example "01 00 04" is type 1, flags 0 and status 4,
  // and then the fixed "00 00 00".
  return Unhex("00 04 00 0B 00 00 00 00 00 00 A1 A2 A3 A4 00 2A B7 B8 00 02 05") + "12345" +
         Unhex("00 03 1B 00 08 00") + Fill(41, 0x11) + Unhex(type_flags_status) +
         Unhex("00 00 00") + tail;
}
// The little-endian length 5 covers the four letters and the trailing zero byte.
const std::string kText = Unhex("05 00") + "busy" + Unhex("00");

// A log line reads UIN|ID|status|text, with ID 42 taken from cookie bytes 00 2A. For type 1,
// status 0 leaves the text unread, even when text bytes follow. Statuses 1 and 2 give no event for
// either type. Types 0xE8 (232) and 0xEC (236) go to AutoMsgResponse, with the type as the third
// field.
TEST(ClientAck, Table) {
  RunTable({
      {"status 0: text not read", ClientAck("01 00 00", kText), {"AdvancedMsgAck 12345|42|0|"}},
      {"status 4 with text", ClientAck("01 00 04", kText), {"AdvancedMsgAck 12345|42|4|busy"}},
      {"status 9", ClientAck("01 00 09", kText), {"AdvancedMsgAck 12345|42|9|busy"}},
      {"status 10", ClientAck("01 00 0A", kText), {"AdvancedMsgAck 12345|42|10|busy"}},
      {"status 12", ClientAck("01 00 0C", kText), {"AdvancedMsgAck 12345|42|12|busy"}},
      {"status 14", ClientAck("01 00 0E", kText), {"AdvancedMsgAck 12345|42|14|busy"}},
      {"status 1 dropped", ClientAck("01 00 01", kText), {}},
      {"status 2 dropped", ClientAck("01 00 02", kText), {}},
      {"status 1 dropped for an away type too", ClientAck("E8 03 01", kText), {}},
      {"away reply 0xE8 with status 0 reads the text",
       ClientAck("E8 03 00", Unhex("0A 00") + "I am away" + Unhex("00")),
       {"AutoMsgResponse 12345|42|232|I am away"}},
      {"away reply 0xEC with status 4",
       ClientAck("EC 03 04", kText),
       {"AutoMsgResponse 12345|42|236|busy"}},
      {"our own 11-byte acknowledgement tail reads as status 0",
       ClientAck("01 00 00", Unhex("01 00 00 00 00 00 00 FF FF FF 00")),
       {"AdvancedMsgAck 12345|42|0|"}},
  });
}

// With assign_events false, no handler is assigned. All three kinds of acknowledgement must then
// be parsed without producing any log line.
TEST(Acks, NothingFiresWithoutHandlers) {
  HandlerHarness h(/*assign_events=*/false);
  h.FeedSnac(ClientAck("E8 03 00", kText));
  h.FeedSnac(ClientAck("01 00 04", kText));
  h.FeedSnac(Unhex("00 04 00 0C 00 00 00 00 00 00 00 00 00 00 12 34 56 78 00 01 05") + "12345");
  EXPECT_TRUE(h.log().empty());
}

}  // namespace

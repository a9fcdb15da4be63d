// Server-stored list, list change results, authorisation, added-you and
// registration replies (SNAC families 0x13 and 0x17), each row a frame
// written as bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_harness.h"
#include "support/hex.h"

using testsupport::Fill;
using testsupport::Unhex;

namespace {

// frame holds a whole SNAC as raw bytes; log holds the handler log lines expected from it, in
// order.
struct SsiCase {
  const char* name;
  std::string frame;
  std::vector<std::string> log;
};

// Each row gets a fresh HandlerHarness, so no state carries over between rows. assign is forwarded
// to the harness; the tables that pass false expect an empty log.
void RunTable(const std::vector<SsiCase>& table, bool assign = true) {
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    HandlerHarness h(assign);
    h.FeedSnac(row.frame);
    EXPECT_EQ(h.log(), row.log);
  }
}

// SNAC 13/06 with the 8-byte prefix (length 6, TLV 1 of two bytes), the
// list version byte and the item count.
std::string List(const std::string& count, const std::string& items) {
  // count is separate hex text and items are appended raw, so a row can declare more items than it
  // sends.
  return Unhex("00 13 00 06 00 00 00 00 00 00 00 06 00 01 00 02 00 00 00") + Unhex(count) + items;
}

// "Друзья" in UTF-8, and "Аня".
const std::string kFriendsUtf8 = Unhex("D0 94 D1 80 D1 83 D0 B7 D1 8C D1 8F");
// The harness log writes these bytes as backslash-x escapes, so the expected names are spelled
// that way, with the backslashes doubled in C++ source.
const char* const kFriends1251 = "\\xC4\\xF0\\xF3\\xE7\\xFC\\xFF";
// 00 0C is the 12-byte length of kFriendsUtf8 that follows it.
const std::string kGroup = Unhex("00 0C") + kFriendsUtf8 + Unhex("00 05 00 00 00 01 00 00");
// The name "12345" follows its length 00 05; its nickname bytes appear in the log converted and
// escaped, like kFriends1251.
const std::string kContact =
    Unhex("00 05") + "12345" + Unhex("00 05 12 34 00 00 00 0A 01 31 00 06 D0 90 D0 BD D1 8F");

TEST(ServerList, Table) {
  // 300 characters, matching the 01 2C length in its row, so the cut to 255 shows in the expected
  // name.
  const std::string long_nick(300, 'n');
  RunTable({
      {"count 0 fires nothing", List("00 00", kGroup), {}},
      {"group and contact",
       List("00 02", kGroup + kContact),
       {std::string("ServerListRecv [{uin=5 name=") + kFriends1251 +
        " type=1 item=0 group=5 extra= auth=1},{uin=12345 name=\\xC0\\xED\\xFF type=0 "
        "item=4660 group=5 extra= auth=1}]"}},
      {"TLV 0x66 marks the item not authorised, 0x13A is Extra",
       List("00 01", Unhex("00 03") + "777" +
                         Unhex("00 05 00 07 00 00 00 0F 00 66 00 00 01 3A 00 07") + "comment"),
       {"ServerListRecv [{uin=777 name= type=0 item=7 group=5 extra=comment auth=0}]"}},
      {"types 2, 3 and 14 are kept, type 4 dropped",
       List("00 04", Unhex("00 02") + "11" + Unhex("00 00 00 01 00 02 00 00") + Unhex("00 02") +
                         "22" + Unhex("00 00 00 02 00 03 00 00") + Unhex("00 02") + "33" +
                         Unhex("00 00 00 03 00 04 00 00") + Unhex("00 02") + "44" +
                         Unhex("00 00 00 04 00 0E 00 00")),
       {"ServerListRecv [{uin=11 name= type=2 item=1 group=0 extra= auth=1},"
        "{uin=22 name= type=3 item=2 group=0 extra= auth=1},"
        "{uin=44 name= type=14 item=4 group=0 extra= auth=1}]"}},
      {"a name that is no number gives UIN 0",
       List("00 01", Unhex("00 03") + "abc" + Unhex("00 00 00 01 00 00 00 00")),
       {"ServerListRecv [{uin=0 name= type=0 item=1 group=0 extra= auth=1}]"}},
      {"nickname cut to 255",
       List("00 01",
            Unhex("00 01") + "9" + Unhex("00 00 00 01 00 00 01 30 01 31 01 2C") + long_nick),
       {"ServerListRecv [{uin=9 name=" + std::string(255, 'n') +
        " type=0 item=1 group=0 extra= auth=1}]"}},
      {"TLV loop stops at the declared data length; the rest is the next item",
       List("00 02", Unhex("00 01") + "1" + Unhex("00 00 00 01 00 00 00 06 01 31 00 04") + "abcd" +
                         Unhex("00 01") + "2" + Unhex("00 00 00 02 00 00 00 00")),
       {"ServerListRecv [{uin=1 name=abcd type=0 item=1 group=0 extra= auth=1},"
        "{uin=2 name= type=0 item=2 group=0 extra= auth=1}]"}},
      {"prefix length other than 6 fires nothing",
       Unhex("00 13 00 06 00 00 00 00 00 00 00 07 00 01 00 02 00 00 00 00 01") + kGroup,
       {}},
      {"more items counted than sent: the rest read as zeros",
       List("00 03", kGroup),
       {std::string("ServerListRecv [{uin=5 name=") + kFriends1251 +
        " type=1 item=0 group=5 extra= auth=1},{uin=0 name= type=0 item=0 group=0 extra= "
        "auth=1},{uin=0 name= type=0 item=0 group=0 extra= auth=1}]"}},
  });
}

// The empty log proves that nothing fired. Whether the list is freed is checked only in builds
// that run LeakSanitizer.
TEST(ServerList, WithoutHandlerTheListIsReleased) {
  // LeakSanitizer checks that nothing of the list survives.
  RunTable({{"released", List("00 02", kGroup + kContact), {}}}, /*assign=*/false);
}

// Family 0x13 prefix as the server sends it: length 6, TLV 1 of two bytes.
const std::string kPrefix = Unhex("00 06 00 01 00 02 00 00");

TEST(SsiChangeResponse, Table) {
  // The SNAC header and kPrefix are shared, and each row appends the result code. Codes 0, 2, 3,
  // 10 and 14 pass through, and any other code, such as 1 or 12, is reported as 10.
  const std::string snac = Unhex("00 13 00 0E 00 00 00 00 00 00") + kPrefix;
  RunTable({
      {"0 as is", snac + Unhex("00 00"), {"SSLChangeResponse 0"}},
      {"2 as is", snac + Unhex("00 02"), {"SSLChangeResponse 2"}},
      {"3 as is", snac + Unhex("00 03"), {"SSLChangeResponse 3"}},
      {"14 as is", snac + Unhex("00 0E"), {"SSLChangeResponse 14"}},
      {"10 stays 10", snac + Unhex("00 0A"), {"SSLChangeResponse 10"}},
      {"12 becomes 10", snac + Unhex("00 0C"), {"SSLChangeResponse 10"}},
      {"1 becomes 10", snac + Unhex("00 01"), {"SSLChangeResponse 10"}},
      {"only the first code is read", snac + Unhex("00 0C 00 00"), {"SSLChangeResponse 10"}},
  });
}

TEST(AuthRequest, Table) {
  // The UIN is a one-byte length and digits, followed by a two-byte reason length and the UTF-8
  // reason, which the log shows converted and escaped.
  const std::string snac = Unhex("00 13 00 19 00 00 00 00 00 00") + kPrefix;
  RunTable({
      {"reason decoded from UTF-8",
       snac + Unhex("05") + "12345" + Unhex("00 0C D0 9F D1 80 D0 B8 D0 B2 D0 B5 D1 82"),
       {"AuthRequest 12345|\\xCF\\xF0\\xE8\\xE2\\xE5\\xF2"}},
      {"empty reason", snac + Unhex("05") + "12345" + Unhex("00 00"), {"AuthRequest 12345|"}},
  });
  // This row runs without a handler, so the same frame must leave no log.
  RunTable({{"no handler: nothing", snac + Unhex("05") + "12345" + Unhex("00 00"), {}}}, false);
}

// Only flag 1 reads as granted. Unlike AuthRequest, the reason bytes reach the log unconverted,
// and the last row shows that the prefix's TLV type is not checked here.
TEST(AuthResponse, Table) {
  const std::string snac = Unhex("00 13 00 1B 00 00 00 00 00 00") + kPrefix;
  RunTable({
      {"granted, reason passed unchanged",
       snac + Unhex("05") + "12345" + Unhex("01 00 02 D0 9F"),
       {"AuthResponse 12345|1|\\xD0\\x9F"}},
      {"refused",
       snac + Unhex("05") + "12345" + Unhex("00 00 02") + "no",
       {"AuthResponse 12345|0|no"}},
      {"flag 2 is not granted",
       snac + Unhex("05") + "12345" + Unhex("02 00 00"),
       {"AuthResponse 12345|0|"}},
      {"prefix TLV type is not examined",
       Unhex("00 13 00 1B 00 00 00 00 00 00 00 06 00 09 00 02 00 00 05") + "12345" +
           Unhex("01 00 00"),
       {"AuthResponse 12345|1|"}},
  });
}

// Here the prefix TLV type matters: type 1 fires AddedYou, and type 2 fires nothing.
TEST(AddedYou, Table) {
  RunTable({
      {"TLV 1 prefix",
       Unhex("00 13 00 1C 00 00 00 00 00 00") + kPrefix + Unhex("05") + "12345",
       {"AddedYou 12345"}},
      {"other prefix TLV fires nothing",
       Unhex("00 13 00 1C 00 00 00 00 00 00 00 06 00 02 00 02 00 00 05") + "12345",
       {}},
  });
}

// The UIN is read little-endian from the four bytes after 44 filler bytes, and only when the type
// word is 1.
TEST(NewUIN, Table) {
  RunTable({
      {"new UIN, LE after 44 bytes",
       Unhex("00 17 00 05 00 00 00 00 00 00 00 01") + Fill(44, 0x22) + Unhex("40 E2 01 00"),
       {"NewUINRegistered 123456"}},
      {"other type fires nothing",
       Unhex("00 17 00 05 00 00 00 00 00 00 00 02") + Fill(44, 0x22) + Unhex("40 E2 01 00"),
       {}},
  });
}

}  // namespace

// Meta replies (SNAC 0x15/3): offline messages, their end, user information,
// searches, SMS, information changes and unregistration. Each row is a
// reply written as bytes with the events and packets it must produce.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "handler_harness.h"
#include "support/hex.h"

using testsupport::Fill;
using testsupport::Unhex;

namespace {

// Le16 writes the low 16 bits of v low byte first and drops the rest, so 300 gives "2C 01"; Be16
// below gives "01 2C".
std::string Le16(std::size_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string Be16(std::size_t v) {
  return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// SNAC 15/3 with TLV 1: data length (LE), owner UIN 123456 (LE), reply type
// (LE, given as hex) and the body. The lengths are not read by the handler;
// they are written as the server writes them.
std::string Meta(const std::string& reply_type, const std::string& body) {
  // The chunk starts with the owner UIN 123456 (0x0001E240) written low byte first, then the reply
  // type, then the body.
  std::string chunk = Unhex("40 E2 01 00") + Unhex(reply_type) + body;
  // The LE length word counts only the chunk. For reply "43 00" with body "00 00", the chunk is 4
  // + 2 + 2 = 8 bytes, so the word is "08 00".
  std::string value = Le16(chunk.size()) + chunk;
  // The SNAC header for family 0x15 subtype 3 is followed by TLV type 1. Its BE length also covers
  // the LE length word, so in the example above it is 8 + 2 = 10.
  return Unhex("00 15 00 03 00 00 00 00 00 02 00 01") + Be16(value.size()) + value;
}
// Meta information reply (0x07DA) with sequence 5 and the given subtype.
std::string Info(const std::string& subtype, const std::string& rest) {
  // Sequence 5 is the key RunTable registers for both request tables: 888 for full info and 777
  // for short info. Rows built with sequences 06 or 07 find no entry and report an empty UIN.
  return Meta("DA 07", Unhex("05 00") + Unhex(subtype) + rest);
}
// Zero-terminated text with its LE length.
std::string Z(const std::string& text) { return Le16(text.size() + 1) + text + Unhex("00"); }

// A row of the meta table. log holds every event and packet expected, in order, and an empty log
// means nothing may fire. convert sets ConvertToPlaintext for the row.
struct MetaCase {
  const char* name;
  std::string frame;
  std::vector<std::string> log;
  bool convert = false;
};

// Each row gets a fresh harness, so request entries consumed or MetaSeq changed by one row cannot
// affect the next.
void RunTable(const std::vector<MetaCase>& table) {
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    HandlerHarness h;
    h.client().UIN = 123456;
    h.client().ConvertToPlaintext = row.convert;
    // Both tables are keyed by the same sequence "5", so one Info() frame can find either,
    // depending on its subtype.
    h.AddInfoRequest("5", "888");
    h.AddShortInfoRequest("5", "777");
    h.FeedSnac(row.frame);
    // The whole ordered log is compared, so an extra or reordered event fails the row.
    EXPECT_EQ(h.log(), row.log);
  }
}

// Offline message from 12345 dated 2003-05-17 14:30.
std::string Offline(const std::string& type_word, const std::string& ztext,
                    const std::string& stamp = "D3 07 05 11 0E 1E") {
  // After two leading bytes comes the sender UIN 0x00003039 = 12345 (LE). The stamp follows: year
  // LE, month, day, hour, minute; the default "D3 07 05 11 0E 1E" is 2003, 5, 17, 14, 30. Then
  // come the type word (type byte, then flags byte) and the text.
  return Meta("41 00", Unhex("00 00 39 30 00 00") + Unhex(stamp) + Unhex(type_word) + ztext);
}

TEST(MetaReply, OfflineMessages) {
  // The pager text splits on 0xFE into nick, two empty fields, e-mail, "3", then a "Sender IP:"
  // line ended by CRLF before the message. The expected event keeps only nick, e-mail, IP and
  // message.
  const std::string pager = "John" + Unhex("FE FE FE") + "j@x.com" + Unhex("FE") + "3" +
                            Unhex("FE") + "Sender IP: 10.0.0.1" + Unhex("0D 0A") + "Hello";
  // Dates are days since 1899-12-30 plus the day fraction: 2003-05-17 is day 37758 and 14:30 is
  // 14.5 / 24 = 0.604167. In the log, CRLF shows as \x0D\x0A and a kept backslash as \x5C.
  RunTable({
      {"plain, 2003-05-17 14:30",
       Offline("01 00", Z("Hello")),
       {"OfflineMsgRecv 37758.604167|Hello|12345"}},
      {"leap day 2004-02-29 00:00",
       Offline("01 00", Z("x"), "D4 07 02 1D 00 00"),
       {"OfflineMsgRecv 38046.000000|x|12345"}},
      {"empty text is reported",
       Offline("01 00", Unhex("01 00 00")),
       {"OfflineMsgRecv 37758.604167||12345"}},
      {"rich text converted with ConvertToPlaintext",
       Offline("01 00", Z("{\\rtf1\\ansi Hello\\par World}")),
       {"OfflineMsgRecv 37758.604167|Hello\\x0D\\x0AWorld|12345"},
       true},
      {"rich text kept without ConvertToPlaintext",
       Offline("01 00", Z("{\\rtf1 a}")),
       {"OfflineMsgRecv 37758.604167|{\\x5Crtf1 a}|12345"}},
      {"URL",
       Offline("04 00", Z("Desc" + Unhex("FE") + "http://a.b")),
       {"OfflineURLRecv 37758.604167|Desc|http://a.b|12345"}},
      {"URL without 0xFE",
       Offline("04 00", Z("http://a.b")),
       {"OfflineURLRecv 37758.604167||http://a.b|12345"}},
      {"web pager has no date",
       Offline("0D 00", Z(pager)),
       {"WPagerRecv John|j@x.com|10.0.0.1|Hello"}},
      {"rich text converted before the URL split, whatever the type",
       Offline("04 00", Z("{\\rtf1 d\\'fex}")),
       {"OfflineURLRecv 37758.604167|d|x|12345"},
       true},
      {"non-zero flags byte fires nothing", Offline("01 03", Z("Hello")), {}},
      {"other type word fires nothing", Offline("13 00", Z("Hello")), {}},
      {"UIN above 2^31 stays unsigned",
       Meta("41 00", Unhex("00 00 FF FF FF FF D3 07 05 11 0E 1E 01 00") + Z("x")),
       {"OfflineMsgRecv 37758.604167|x|4294967295"}},
  });
}

// Each stamp has one bad field: month 0 or 13, day 32, Feb 29 of 2003, hour 25, minute 60, year 0,
// or day 0. The message must still arrive, dated by the clock at receipt.
TEST(MetaReply, OfflineMessageWithInvalidStampIsDatedOnReceipt) {
  const char* stamps[] = {"D3 07 00 11 0E 1E", "D3 07 0D 11 0E 1E", "D3 07 05 20 0E 1E",
                          "D3 07 02 1D 0E 1E", "D3 07 05 11 19 1E", "D3 07 05 11 0E 3C",
                          "00 00 05 11 0E 1E", "D3 07 05 00 0E 1E"};
  for (const char* stamp : stamps) {
    SCOPED_TRACE(stamp);
    // With no events assigned by the harness, only the OnOfflineMsgRecv set below fires, so its
    // date can be checked directly.
    HandlerHarness h(/*assign_events=*/false);
    double got = -1;
    std::string text;
    h.client().OnOfflineMsgRecv = [&](icq::TObject*, double dt, const std::string& msg,
                                      const std::string&) {
      got = dt;
      text = msg;
    };
    auto days_now = [] {
      using namespace std::chrono;
      // Unix seconds / 86400 + 25569 puts the clock on the same day scale as the expected dates;
      // day 25569 is 1970-01-01.
      return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0 + 25569.0;
    };
    // Bracketing the call with two readings works without a fake clock. The 1e-6-day slack (about
    // 0.09 s) absorbs rounding.
    const double before = days_now();
    h.FeedSnac(Offline("01 00", Z("late"), stamp));
    const double after = days_now();
    EXPECT_EQ(text, "late");
    EXPECT_GE(got, before - 1e-6);
    EXPECT_LE(got, after + 1e-6);
  }
}

// Reply 0x42 must produce exactly one frame. It is a 15/2 request of type 0x3E carrying meta
// sequence 2, even though MetaSeq held 9, and MetaSeq reads 3 afterwards.
TEST(MetaReply, EndOfOfflineMessagesSendsOneDeleteRequest) {
  HandlerHarness h;
  h.client().UIN = 123456;
  h.client().MetaSeq = 9;
  h.FeedSnac(Meta("42 00", Unhex("00 00 00")));
  EXPECT_EQ(h.log(),
            (std::vector<std::string>{
                "SEND " + testsupport::Hex(Unhex("2A 02 10 00 00 18 00 15 00 02 00 00 00 01 00 02"
                                                 "00 01 00 0A 08 00 40 E2 01 00 3E 00 02 00"))}));
  EXPECT_EQ(h.client().MetaSeq, 3);
}

// Every row here must stay silent: TLV type 2 instead of 1, reply type 0x43, and info subtype
// 0x0999.
TEST(MetaReply, Envelope) {
  RunTable({
      {"TLV type other than 1",
       Unhex("00 15 00 03 00 00 00 00 00 02 00 02 00 08 06 00 40 E2 01 00 42 00"),
       {}},
      {"unknown reply type", Meta("43 00", Unhex("00 00")), {}},
      {"unknown info subtype", Info("99 09", Unhex("0A")), {}},
  });
}

// Result byte 0x0A is success, 0x32 a failed result and 0x14 a bad password. InfoChanged reports
// an index (0 general, 1 more, 2 about, 3 password) and 1 only for 0x0A. The authorisation row
// fires AuthorizationChangedOk even with 0x32. An SMS report is result, 12 filler bytes, LE length
// and XML; deliverable gives 1 only for the exact text "Yes".
TEST(MetaReply, ResultsAndSms) {
  const std::string xml_yes =
      "<sms_response><source>airbornww.com</source><deliverable>Yes</deliverable><network>"
      "Beeline</network><message_id>42-1</message_id></sms_response>";
  const std::string xml_lower =
      "<sms_response><source>s</source><deliverable>yes</deliverable><network>n</network>"
      "<message_id>m</message_id></sms_response>";
  RunTable({
      {"SMS refused", Info("01 00", ""), {"SMSRefused"}},
      {"general info changed", Info("64 00", Unhex("0A")), {"InfoChanged 0|1"}},
      {"general info not changed", Info("64 00", Unhex("32")), {"InfoChanged 0|0"}},
      {"more info changed", Info("78 00", Unhex("0A")), {"InfoChanged 1|1"}},
      {"about changed", Info("82 00", Unhex("0A")), {"InfoChanged 2|1"}},
      {"password not changed", Info("AA 00", Unhex("14")), {"InfoChanged 3|0"}},
      {"authorisation setting changed", Info("A0 00", Unhex("32")), {"AuthorizationChangedOk"}},
      {"SMS report deliverable",
       Info("96 00", Unhex("0A") + Fill(12) + Le16(xml_yes.size()) + xml_yes),
       {"SMSAck airbornww.com|Beeline|42-1|1"}},
      {"SMS report with lower-case yes",
       Info("96 00", Unhex("0A") + Fill(12) + Le16(xml_lower.size()) + xml_lower),
       {"SMSAck s|n|m|0"}},
      {"SMS report failed result",
       Info("96 00", Unhex("32") + Fill(12) + Le16(xml_yes.size()) + xml_yes),
       {}},
      {"unregistered: event, then the sign-off frame",
       Info("B4 00", Unhex("0A")),
       {"UnregisterOk", "SEND 2A 01 10 00 00 00"}},
      {"unregistration bad password", Info("B4 00", Unhex("14")), {"UnregisterBadPassword"}},
      {"unregistration other result", Info("B4 00", Unhex("32")), {}},
  });
}

// Auth byte 0 is reported as 1 and 1 as 0. A search result has a word and the UIN (LE) before the
// four texts, then auth, a status word, a byte and an age byte; "00 01 00 02 1E" becomes 1|2|30,
// then last-result 0 for 0x01A4 (1 for 0x01AE) and the inverted auth. A failed short info still
// fires, with empty fields.
TEST(MetaReply, ShortInfoAndSearch) {
  const std::string person = Z("Nick") + Z("F") + Z("L") + Z("e@x");
  RunTable({
      {"short info found, auth byte 0 requires authorisation",
       Info("04 01", Unhex("0A") + person + Unhex("00")),
       {"UserInfoShort 777|Nick|F|L|e@x|1|1"}},
      {"short info, auth byte 1",
       Info("04 01", Unhex("0A") + person + Unhex("01")),
       {"UserInfoShort 777|Nick|F|L|e@x|1|0"}},
      {"short info failed result",
       Info("04 01", Unhex("32") + person + Unhex("00")),
       {"UserInfoShort 777|||||0|0"}},
      {"short info with an unknown sequence",
       Meta("DA 07", Unhex("06 00 04 01 0A") + person + Unhex("00")),
       {"UserInfoShort |Nick|F|L|e@x|1|1"}},
      {"search result, more to follow",
       Info("A4 01", Unhex("0A 20 00 39 30 00 00") + person + Unhex("00 01 00 02 1E")),
       {"UserFound 12345|Nick|F|L|e@x|1|2|30|0|1"}},
      {"last search result, auth byte 1",
       Info("AE 01", Unhex("0A 20 00 39 30 00 00") + person + Unhex("01 02 00 01 12")),
       {"UserFound 12345|Nick|F|L|e@x|2|1|18|1|0"}},
      {"search failed", Info("A4 01", Unhex("32")), {"UserNotFound"}},
      {"last search failed", Info("AE 01", Unhex("14")), {"UserNotFound"}},
      {"UIN-only result",
       Info("66 03", Unhex("0A 39 30 00 00")),
       {"UserFound 12345|||||0|0|0|1|0"}},
      {"UIN-only failed", Info("66 03", Unhex("32 39 30 00 00")), {"UserNotFound"}},
  });
}

// Each short-info reply consumes the entry for its sequence. The second reply to 5 finds none,
// reports an empty UIN and clears LastShortInfoUIN, while the entry for "6" stays.
TEST(MetaReply, ShortInfoEntryIsRemovedAndLastUINKept) {
  HandlerHarness h;
  h.AddShortInfoRequest("5", "777");
  h.AddShortInfoRequest("6", "778");
  const std::string reply = Info("04 01", Unhex("32"));
  h.FeedSnac(reply);
  EXPECT_EQ(h.client().LastShortInfoUIN, "777");
  h.FeedSnac(reply);
  EXPECT_EQ(h.client().LastShortInfoUIN, "");
  EXPECT_EQ(h.log(),
            (std::vector<std::string>{"UserInfoShort 777|||||0|0", "UserInfoShort |||||0|0"}));
  EXPECT_EQ(h.ShortInfoRequestCount(), 1u);
}

// After the eleven texts, "07 00 FD 01" gives country 7 → Russia, byte 253 and publish 1. In work,
// country "01 00" → USA and "05 00" → Computers. "01 00 00" is an empty zero-terminated text. A
// publish byte of 2 reports 0, and language 0 or 0x49 gives an empty name. E-mail entries are a
// byte plus a text. Interest and background codes are LE words; 0x1FFE is still looked up, while
// 0x1FFF or 0x2000 drops the whole reply.
TEST(MetaReply, FullInformation) {
  const std::string general = Z("nick") + Z("first") + Z("last") + Z("mail") + Z("city") +
                              Z("state") + Z("phone") + Z("fax") + Z("street") + Z("cell") +
                              Z("zip") + Unhex("07 00 FD 01");
  const std::string work = Z("wcity") + Z("wstate") + Z("wphone") + Z("wfax") + Z("waddr") +
                           Z("wzip") + Unhex("01 00") + Z("co") + Z("dept") + Z("pos") +
                           Unhex("05 00") + Z("http://w");
  RunTable({
      {"general",
       Info("C8 00", Unhex("0A") + general),
       {"UserGeneralInfo 888|nick|first|last|mail|city|state|phone|fax|street|cell|zip|Russia|"
        "253|1"}},
      {"general, unknown country and publish byte 2",
       Info("C8 00", Unhex("0A") + Z("n") +
                         Unhex("01 00 00 01 00 00 01 00 00 01 00 00 01 00 00 01 00 00"
                               "01 00 00 01 00 00 01 00 00 01 00 00 02 00 00 02")),
       {"UserGeneralInfo 888|n||||||||||||0|0"}},
      {"general with an unknown sequence: empty UIN",
       Meta("DA 07", Unhex("06 00 C8 00 0A") + general),
       {"UserGeneralInfo |nick|first|last|mail|city|state|phone|fax|street|cell|zip|Russia|"
        "253|1"}},
      {"general failed result fires nothing", Info("C8 00", Unhex("32") + general), {}},
      {"work",
       Info("D2 00", Unhex("0A") + work),
       {"UserWorkInfo 888|wcity|wstate|wphone|wfax|waddr|wzip|USA|co|dept|pos|Computers|"
        "http://w"}},
      {"more",
       Info("DC 00", Unhex("0A 1E 00 02") + Z("http://h") + Unhex("D0 07 02 1D 0C 26 FF")),
       {"UserInfoMore 888|30|2|http://h|2000|2|29|English|Russian|Unknown"}},
      {"more: age FF FF reported as 0, unknown language empty",
       Info("DC 00", Unhex("0A FF FF 01") + Z("") + Unhex("00 00 00 00 49 FF 01")),
       {"UserInfoMore 888|0|1||0|0|0||Unknown|Arabic"}},
      {"more: age 0x8000 reported as 0",
       Info("DC 00", Unhex("0A 00 80 01 01 00 00 00 00 00 00 00 00")),
       {"UserInfoMore 888|0|1||0|0|0|||"}},
      {"about", Info("E6 00", Unhex("0A") + Z("About me")), {"UserInfoAbout 888|About me"}},
      {"more e-mails",
       Info("EB 00", Unhex("0A 02 00") + Z("a@b") + Unhex("01") + Z("c@d")),
       {"UserInfoMoreEmails 888|[a@b,c@d]"}},
      {"more e-mails, count 0", Info("EB 00", Unhex("0A 00")), {"UserInfoMoreEmails 888|[]"}},
      {"interests",
       Info("F0 00", Unhex("0A 02 64 00") + Z("painting") + Unhex("86 00") + Z("music")),
       {"UserInfoInterests 888|[Art=painting,60's=music]"}},
      {"interest with an unknown code",
       Info("F0 00", Unhex("0A 01 63 00") + Z("x")),
       {"UserInfoInterests 888|[=x]"}},
      {"background",
       Info("FA 00", Unhex("0A 01 2C 01") + Z("school") + Unhex("02 C8 00") + Z("alumni") +
                         Unhex("2B 01") + Z("other")),
       {"UserInfoBackground 888|[Elementary School=school]|[Alumni Org.=alumni,Other=other]"}},
      {"background: past code 0x1FFF fires nothing",
       Info("FA 00", Unhex("0A 01 FF 1F") + Z("x") + Unhex("00")),
       {}},
      {"background: affiliation code 0x2000 fires nothing",
       Info("FA 00", Unhex("0A 00 01 00 20") + Z("x")),
       {}},
      {"background: code 0x1FFE is looked up (no name)",
       Info("FA 00", Unhex("0A 01 FE 1F") + Z("x") + Unhex("00")),
       {"UserInfoBackground 888|[=x]|[]"}},
      {"full info failed result fires nothing", Info("EB 00", Unhex("32 01 00") + Z("a@b")), {}},
  });
}

// Unlike short info, the full-info entry survives replies, even a failed one, so the second reply
// to 5 still finds 888. Sequence 7 finds nothing, reports an empty UIN and empties LastInfoUIN.
TEST(MetaReply, FullInfoEntryStaysAndLastInfoUINIsSet) {
  HandlerHarness h;
  h.AddInfoRequest("5", "888");
  h.FeedSnac(Info("E6 00", Unhex("32")));
  EXPECT_EQ(h.client().LastInfoUIN, "888");
  h.FeedSnac(Info("E6 00", Unhex("0A") + Z("x")));
  h.FeedSnac(Meta("DA 07", Unhex("07 00 E6 00 0A") + Z("y")));
  EXPECT_EQ(h.client().LastInfoUIN, "");
  EXPECT_EQ(h.log(), (std::vector<std::string>{"UserInfoAbout 888|x", "UserInfoAbout |y"}));
}

// The second background reply carries code 0x1FFF, so a dropped list reply is also covered under
// the sanitizer.
TEST(MetaReply, WithoutHandlersListsAreReleasedAndNothingFires) {
  // Run under LeakSanitizer: the lists created for the three list replies
  // must not outlive the call when nobody takes them.
  HandlerHarness h(/*assign_events=*/false);
  h.client().UIN = 123456;
  h.AddInfoRequest("5", "888");
  h.FeedSnac(Info("EB 00", Unhex("0A 02 00") + Z("a@b") + Unhex("01") + Z("c@d")));
  h.FeedSnac(Info("F0 00", Unhex("0A 01 64 00") + Z("painting")));
  h.FeedSnac(Info("FA 00", Unhex("0A 01 2C 01") + Z("school") + Unhex("01 C8 00") + Z("alumni")));
  h.FeedSnac(Info("FA 00", Unhex("0A 01 2C 01") + Z("school") + Unhex("01 FF 1F") + Z("alumni")));
  h.FeedSnac(Info("64 00", Unhex("0A")));
  h.FeedSnac(Info("04 01", Unhex("0A") + Z("n") + Z("f") + Z("l") + Z("e") + Unhex("00")));
  h.FeedSnac(Info("B4 00", Unhex("0A")));
  // Only the sign-off after the unregistration goes out.
  EXPECT_EQ(h.log(), (std::vector<std::string>{"SEND 2A 01 10 00 00 00"}));
}

}  // namespace

// Incoming messages (SNAC 4/7) on message channels 1, 2 and 4: each row is
// a frame written as bytes, and the exact sequence of events and packets
// it must produce.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_harness.h"
#include "support/hex.h"

using testsupport::Fill;
using testsupport::Unhex;

namespace {

// Ten-byte SNAC header: family 4, subtype 7, zero flags and a zero request ID; every frame in this
// file starts with it.
const std::string kSnac47 = Unhex("00 04 00 07 00 00 00 00 00 00");
const std::string kCookie = Unhex("A1 A2 A3 A4 00 2A B7 B8");  // cookie value A1A2A3A4, ID 0x002A
// A length byte of 5 and then the five digits, so the sender UIN arrives as text and shows up as
// the trailing 12345 in the logged events.
const std::string kSender = Unhex("05") + "12345";

// One table row: a frame for a fresh harness and the log lines it must leave, in order.
struct MsgCase {
  const char* name;
  std::string frame;  // SNAC header and data
  // Each entry is one harness log line: an event with its arguments joined by '|', or SEND with
  // the packet in hex; non-ASCII bytes, backslashes and CR LF appear as \xNN escapes.
  std::vector<std::string> log;
  // Copied into ConvertToPlaintext, which the rows show turns rich text into plain text after any
  // charset step.
  bool convert = false;
  // Copied into AutoAwayMessage; empty unless a row sets it, and the away-request rows send it
  // back in the ack tail.
  std::string away{};
};

// A new harness per row gives each row an empty log and the FLAP counter at 10 00, which the fixed
// sequence in Ack relies on; SCOPED_TRACE puts the row name on every failure.
void RunTable(const std::vector<MsgCase>& table) {
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    HandlerHarness h;
    // Set before FeedSnac so both options are in place while the frame is handled.
    h.client().ConvertToPlaintext = row.convert;
    h.client().AutoAwayMessage = row.away;
    h.FeedSnac(row.frame);
    EXPECT_EQ(h.log(), row.log);
  }
}

// ---------------------------------------------------------------- channel 1

// Channel-1 frame: fixed part with two TLVs, then TLV 2 with the fragments.
std::string Ch1(const std::string& tlv2) {
  // After the cookie come channel 00 01, the sender, warning level 00 00 and a TLV count of 2,
  // covering TLV 1 (value 0x0050) and TLV 6 (four zero bytes); TLV 2 is appended after them.
  return kSnac47 + kCookie + Unhex("00 01") + kSender + Unhex("00 00 00 02") +
         Unhex("00 01 00 02 00 50") + Unhex("00 06 00 04 00 00 00 00") + tlv2;
}

// In TLV 2 each fragment is a two-byte id and a big-endian length; the text fragment 01 01 counts
// its 4 charset and subset bytes in that length, so 00 09 with Hello leaves 9 - 4 = 5 text bytes,
// and the TLV length is 0x12 = 4 + 1 + 4 + 4 + 5 = 18.
TEST(IncomingMessage, ChannelOne) {
  // The RTF rows set the TLV length 0x29 = 13 + 28 and the fragment length 0x20 = 4 + 28; with
  // ConvertToPlaintext \par becomes CR LF, without it the braces and backslashes are logged as
  // they are.
  const std::string rtf = "{\\rtf1\\ansi Hello\\par World}";  // 28 bytes
  // Charset 2 is read as big-endian UCS-2, or as UTF-8 when its length is odd, and charsets 0 and
  // 3 pass bytes through; text is logged in a single-byte code page, so the surrogate pair D83D
  // DE00 becomes one '?', and a fragment length past its TLV stops at the TLV's end.
  RunTable({
      {"plain ascii",
       Ch1(Unhex("00 02 00 12 05 01 00 01 01 01 01 00 09 00 00 00 00") + "Hello"),
       {"MessageRecv Hello|12345"}},
      {"zero fixed TLVs still finds TLV 2",
       kSnac47 + kCookie + Unhex("00 01") + kSender + Unhex("00 00 00 00") +
           Unhex("00 02 00 12 05 01 00 01 01 01 01 00 09 00 00 00 00") + "Hello",
       {"MessageRecv Hello|12345"}},
      {"capabilities of three bytes are skipped",
       Ch1(Unhex("00 02 00 12 05 01 00 03 01 01 02 01 01 00 07 00 00 00 00") + "abc"),
       {"MessageRecv abc|12345"}},
      {"charset 2: UCS-2 digits",
       Ch1(Unhex("00 02 00 13 05 01 00 01 01 01 01 00 0A 00 02 00 00 00 39 00 31 00 31")),
       {"MessageRecv 911|12345"}},
      {"charset 2: UCS-2 Cyrillic",
       Ch1(Unhex("00 02 00 19 05 01 00 01 01 01 01 00 10 00 02 00 00"
                 "04 1F 04 40 04 38 04 32 04 35 04 42")),
       {"MessageRecv \\xCF\\xF0\\xE8\\xE2\\xE5\\xF2|12345"}},
      {"charset 2: a surrogate pair is one character the code page lacks",
       Ch1(Unhex("00 02 00 15 05 01 00 01 01 01 01 00 0C 00 02 00 00 00 41 D8 3D DE 00 04 1F")),
       {"MessageRecv A?\\xCF|12345"}},
      {"charset 2 of odd length is decoded from UTF-8",
       Ch1(Unhex("00 02 00 10 05 01 00 01 01 01 01 00 07 00 02 00 00 D0 9F 61")),
       {"MessageRecv \\xCFa|12345"}},
      {"UCS-2 step comes before the rich-text step",
       Ch1(Unhex("00 02 00 1F 05 01 00 01 01 01 01 00 16 00 02 00 00"
                 "00 7B 00 5C 00 72 00 74 00 66 00 31 00 20 00 78 00 7D")),
       {"MessageRecv x|12345"},
       true},
      {"charset 7 (any other) is decoded from UTF-8",
       Ch1(Unhex("00 02 00 0F 05 01 00 01 01 01 01 00 06 00 07 00 00 D0 9F")),
       {"MessageRecv \\xCF|12345"}},
      {"charset 3 passes bytes unchanged",
       Ch1(Unhex("00 02 00 0F 05 01 00 01 01 01 01 00 06 00 03 00 00 D0 9F")),
       {"MessageRecv \\xD0\\x9F|12345"}},
      {"charset 0 passes bytes unchanged",
       Ch1(Unhex("00 02 00 0F 05 01 00 01 01 01 01 00 06 00 00 00 00 D0 9F")),
       {"MessageRecv \\xD0\\x9F|12345"}},
      {"rich text kept without ConvertToPlaintext",
       Ch1(Unhex("00 02 00 29 05 01 00 01 01 01 01 00 20 00 00 00 00") + rtf),
       {"MessageRecv {\\x5Crtf1\\x5Cansi Hello\\x5Cpar World}|12345"}},
      {"rich text converted with ConvertToPlaintext",
       Ch1(Unhex("00 02 00 29 05 01 00 01 01 01 01 00 20 00 00 00 00") + rtf),
       {"MessageRecv Hello\\x0D\\x0AWorld|12345"},
       true},
      {"UTF-8 step comes before the rich-text step",
       Ch1(Unhex("00 02 00 1D 05 01 00 01 01 01 01 00 14 00 07 00 00") + "{\\rtf1 \\'d0\\'9f}"),
       {"MessageRecv \\xD0\\x9F|12345"},
       true},
      {"empty text fires nothing",
       Ch1(Unhex("00 02 00 0D 05 01 00 01 01 01 01 00 04 00 00 00 00")),
       {}},
      {"text that becomes empty fires nothing",
       Ch1(Unhex("00 02 00 14 05 01 00 01 01 01 01 00 0B 00 00 00 00") + "{\\rtf1}"),
       {},
       true},
      {"no TLV 2 after the counted TLVs fires nothing",
       Ch1(Unhex("00 03 00 12 05 01 00 01 01 01 01 00 09 00 00 00 00") + "Hello"),
       {}},
      {"fragment length below 4 reads no text",
       Ch1(Unhex("00 02 00 0D 05 01 00 01 01 01 01 00 02 00 00 00 00") + "Hello"),
       {}},
      {"truncated after the sender fires nothing",
       kSnac47 + kCookie + Unhex("00 01") + kSender,
       {}},
      {"fragment length past TLV 2 stops at its end",
       Ch1(Unhex("00 02 00 0F 05 01 00 01 01 01 01 00 0C 00 00 00 00") + "Hi" +
           Unhex("00 16 00 04 DE AD")),
       {"MessageRecv Hi|12345"}},
      {"UCS-2 fragment length past TLV 2 stops at its end",
       Ch1(Unhex(
           "00 02 00 11 05 01 00 01 01 01 01 00 0C 00 02 00 00 00 48 00 69 00 16 00 04 DE AD")),
       {"MessageRecv Hi|12345"}},
      {"TLV 2 shorter than its fragment cuts the text",
       Ch1(Unhex("00 02 00 10 05 01 00 01 01 01 01 00 09 00 00 00 00") + "Hello"),
       {"MessageRecv Hel|12345"}},
      {"TLV 2 without a text fragment reads none from the next TLV",
       Ch1(Unhex("00 02 00 05 05 01 00 01 01") + Unhex("00 16 00 0B 01 01 00 07 00 00 00 00") +
           "abc"),
       {}},
      {"unknown message channel 3 fires nothing",
       kSnac47 + kCookie + Unhex("00 03") + kSender + Unhex("00 00 00 00") +
           Unhex("00 02 00 12 05 01 00 01 01 01 01 00 09 00 00 00 00") + "Hello",
       {}},
  });
}

// ---------------------------------------------------------------- channel 2

// The 47 bytes of the extension header, with the sequence number 12 34 at
// offset 27 and the message type and flags at offsets 45 and 46.
std::string Ext47(const std::string& type_flags) {
  // 4 + 16 + 7 bytes put the sequence at offset 27, and 2 + 4 + 12 more put type and flags at 45;
  // the row helpers pass those two as hex, type first.
  return Unhex("1B 00 08 00") + Fill(16) + Unhex("00 00 03 00 00 00 00") + Unhex("12 34") +
         Unhex("0E 00 12 34") + Fill(12) + Unhex(type_flags);
}
// Status and priority written after the 47-byte header; the acks send 00 00 00 00 in their place
// rather than echoing them.
const std::string kStatusPrio = Unhex("00 00 01 00");

// Rendezvous TLV 5 around the inner TLVs; its length field is not read by
// the handler, it is written as a real server would.
std::string Rendezvous(const std::string& inner, int req_type = 0) {
  // Request type 00 00 for a normal rendezvous and 00 01 for the cancel row, then the cookie
  // again, a 16-byte capability and the inner TLVs.
  std::string body = Unhex(req_type == 0 ? "00 00" : "00 01") + kCookie +
                     Unhex("09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00") + inner;
  std::string len;
  // Length written high byte first: a 300-byte body becomes 01 2C.
  len.push_back(static_cast<char>(body.size() >> 8));
  len.push_back(static_cast<char>(body.size() & 0xFF));
  return Unhex("00 05") + len + body;
}

// TLV 2711 around the extension header, status/priority and body.
std::string Ext(const std::string& type_flags, const std::string& body) {
  // The value is the 47 header bytes, the 4 status bytes and the body, behind the same two-byte
  // big-endian length as in Rendezvous.
  std::string value = Ext47(type_flags) + kStatusPrio + body;
  std::string len;
  len.push_back(static_cast<char>(value.size() >> 8));
  len.push_back(static_cast<char>(value.size() & 0xFF));
  return Unhex("27 11") + len + value;
}

std::string Ch2(const std::string& inner, bool request_flag = false) {
  // TLV 0A with value 0001 always comes first; an empty TLV 0F follows only when request_flag is
  // set, which makes the away rows requests.
  std::string tlvs =
      Unhex("00 0A 00 02 00 01") + (request_flag ? Unhex("00 0F 00 00") : "") + inner;
  // The outer TLV count of 2 covers TLV 1 and the rendezvous TLV 5.
  return kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 02") +
         Unhex("00 01 00 02 00 50") + Rendezvous(tlvs);
}

// The acknowledgement SNAC 4/0x0B every acked row must produce: FLAP seq
// 10 00 (the harness starts the counter there), the copied cookie and
// channel, the sender, reason 3, the copied 47 bytes, status and tail.
std::string Ack(const std::string& len, const std::string& type_flags, const std::string& tail) {
  // With the usual 11-byte tail the length is 0x5A = 10 SNAC + 8 cookie + 2 channel + 6 sender + 2
  // reason + 47 + 4 status + 11 = 90; away answers shrink it to 0x56 with a 7-byte tail and 0x51
  // with a 2-byte one.
  return "SEND " + testsupport::Hex(Unhex("2A 02 10 00") + Unhex(len) +
                                    Unhex("00 04 00 0B 00 00 00 00 00 00") + kCookie +
                                    Unhex("00 02") + kSender + Unhex("00 03") + Ext47(type_flags) +
                                    Unhex("00 00 00 00") + Unhex(tail));
}
// Tail expected on every ack in these rows except the answers to away requests.
const char* const kTail = "01 00 00 00 00 00 00 FF FF FF 00";

// Body text starts with a little-endian length that counts the closing zero, so 06 00 precedes
// Hello. These rows log the ack before the event, and UTF-8 bytes are decoded only for the plain
// type when the 38-character capability string follows the colours.
TEST(IncomingMessage, ChannelTwoPlainAndUrl) {
  RunTable({
      {"plain text: acknowledged first, then OnMessageRecv",
       Ch2(Ext("01 00", Unhex("06 00") + "Hello" + Unhex("00"))),
       {Ack("00 5A", "01 00", kTail), "MessageRecv Hello|12345"}},
      {"plain rich text converted after the ack, no UTF-8 step",
       Ch2(Ext("01 00", Unhex("18 00") + "{\\rtf1 caf\\'e9 \\u1055?}" + Unhex("00"))),
       {Ack("00 5A", "01 00", kTail), "MessageRecv caf\\xE9 \\xCF|12345"},
       true},
      {"UTF-8 bytes are not decoded on channel 2",
       Ch2(Ext("01 00", Unhex("03 00 D0 9F 00"))),
       {Ack("00 5A", "01 00", kTail), "MessageRecv \\xD0\\x9F|12345"}},
      {"empty plain text: ack only",
       Ch2(Ext("01 00", Unhex("01 00 00"))),
       {Ack("00 5A", "01 00", kTail)}},
      {"URL with description",
       Ch2(Ext("04 00", Unhex("10 00") + "Desc" + Unhex("FE") + "http://a.b" + Unhex("00"))),
       {Ack("00 5A", "04 00", kTail), "URLRecv Desc|http://a.b|12345"}},
      {"URL without 0xFE: empty description, whole text",
       Ch2(Ext("04 00", Unhex("0B 00") + "http://a.b" + Unhex("00"))),
       {Ack("00 5A", "04 00", kTail), "URLRecv |http://a.b|12345"}},
      {"URL splits at the first 0xFE only",
       Ch2(Ext("04 00",
               Unhex("06 00") + "a" + Unhex("FE") + "b" + Unhex("FE") + "c" + Unhex("00"))),
       {Ack("00 5A", "04 00", kTail), "URLRecv a|b\\xFEc|12345"}},
      {"other type (0x13): ack only",
       Ch2(Ext("13 00", Unhex("06 00") + "Hello" + Unhex("00"))),
       {Ack("00 5A", "13 00", kTail)}},
      {"UTF-8 text marked by its capability after the colours is decoded",
       Ch2(Ext("01 00", Unhex("05 00 D0 9F D1 80 00") +
                            Unhex("00 00 00 00 FF FF FF 00 26 00 00 00") +
                            "{0946134E-4C7F-11D1-8222-444553540000}")),
       {Ack("00 5A", "01 00", kTail), "MessageRecv \\xCF\\xF0|12345"}},
      {"colours without the UTF-8 capability: bytes kept",
       Ch2(Ext("01 00", Unhex("05 00 D0 9F D1 80 00") + Unhex("00 00 00 00 FF FF FF 00"))),
       {Ack("00 5A", "01 00", kTail), "MessageRecv \\xD0\\x9F\\xD1\\x80|12345"}},
      {"another capability (rich text): bytes kept",
       Ch2(Ext("01 00", Unhex("05 00 D0 9F D1 80 00") +
                            Unhex("00 00 00 00 FF FF FF 00 26 00 00 00") +
                            "{97B12751-243C-4334-AD22-D6ABF73F1492}")),
       {Ack("00 5A", "01 00", kTail), "MessageRecv \\xD0\\x9F\\xD1\\x80|12345"}},
      {"UTF-8 step comes before the rich-text step",
       Ch2(Ext("01 00", Unhex("11 00") + "{\\rtf1 \\'d0\\'9f}" + Unhex("00") +
                            Unhex("00 00 00 00 FF FF FF 00 26 00 00 00") +
                            "{0946134E-4C7F-11D1-8222-444553540000}")),
       {Ack("00 5A", "01 00", kTail), "MessageRecv \\xD0\\x9F|12345"},
       true},
      {"the capability only counts for plain text",
       Ch2(Ext("04 00", Unhex("0B 00") + "http://a.b" + Unhex("00") +
                            Unhex("00 00 00 00 FF FF FF 00 26 00 00 00") +
                            "{0946134E-4C7F-11D1-8222-444553540000}")),
       {Ack("00 5A", "04 00", kTail), "URLRecv |http://a.b|12345"}},
      {"plain type with non-zero flags still fires",
       Ch2(Ext("01 01", Unhex("03 00") + "Hi" + Unhex("00"))),
       {Ack("00 5A", "01 01", kTail), "MessageRecv Hi|12345"}},
  });
}

// An away request (TLV 0F present) of type E8 with flags 03 or 00 is answered with AutoAwayMessage
// in the tail, a length word 5 then the text and its zero, and fires nothing; without TLV 0F,
// flags 03 fire OnAutoMsgResponse before the ack. In 12345|42|232, 42 is the cookie ID 0x002A and
// 232 the type 0xE8.
TEST(IncomingMessage, ChannelTwoAwayMessages) {
  RunTable({
      {"away request (TLV 0F) answered with AutoAwayMessage, no event",
       Ch2(Ext("E8 03", Unhex("01 00 00")), true),
       {Ack("00 56", "E8 03", "05 00 47 6F 6E 65 00")},
       false,
       "Gone"},
      {"away request with empty AutoAwayMessage: tail 00 00",
       Ch2(Ext("E8 03", Unhex("01 00 00")), true),
       {Ack("00 51", "E8 03", "00 00")}},
      {"away reply without TLV 0F fires OnAutoMsgResponse, then the 11-byte tail",
       Ch2(Ext("E8 03", Unhex("09 00") + "Out now." + Unhex("00"))),
       {"AutoMsgResponse 12345|42|232|Out now.", Ack("00 5A", "E8 03", kTail)},
       false,
       "Gone"},
      {"away type 0xFF counts too",
       Ch2(Ext("FF 03", Unhex("02 00") + "x" + Unhex("00"))),
       {"AutoMsgResponse 12345|42|255|x", Ack("00 5A", "FF 03", kTail)}},
      {"away type with flags 0 and TLV 0F: no event, AutoAwayMessage tail",
       Ch2(Ext("E8 00", Unhex("06 00") + "Hello" + Unhex("00")), true),
       {Ack("00 56", "E8 00", "05 00 47 6F 6E 65 00")},
       false,
       "Gone"},
      {"away type with flags 0 without TLV 0F: ack only",
       Ch2(Ext("E8 00", Unhex("06 00") + "Hello" + Unhex("00"))),
       {Ack("00 5A", "E8 00", kTail)}},
      {"type 0xD0 is no away type",
       Ch2(Ext("D0 03", Unhex("06 00") + "Hello" + Unhex("00")), true),
       {Ack("00 5A", "D0 03", kTail)},
       false,
       "Gone"},
  });
}

// Plug-in file request: empty text, 20 skipped bytes, a little-endian dword name length and the
// name, 19 skipped bytes, a dword-counted description, then port bytes 1F 90 and, after the file
// name, the size 00 01 00 00.
std::string FileReq(const std::string& name) {
  return Ext("1A 00", Unhex("01 00 00") + Fill(20) + Unhex("04 00 00 00") + name + Fill(19) +
                          Unhex("05 00 00 00") + "Hello" + Unhex("1F 90 00 00 00 05") + "b.zip" +
                          Unhex("00 01 00 00"));
}

// Neither kind of file request is acknowledged. The classic row's size bytes 00 10 00 00 give 4096
// read little-endian, while the plug-in's 00 01 00 00 give 65536 read big-endian and its port 1F
// 90 gives 8080; both expect cookie A1A2A3A4, ID 42 and seq 4660.
TEST(IncomingMessage, ChannelTwoFileRequests) {
  const std::string ft_classic =
      "FTRequest kind=1 cookie=A1A2A3A4 id=42 uin=12345 desc=Hi file=a.txt size=4096 seq=4660 "
      "port=0";
  const std::string ft_plugin =
      "FTRequest kind=1 cookie=A1A2A3A4 id=42 uin=12345 desc=Hello file=b.zip size=65536 "
      "seq=4660 port=8080";
  RunTable({
      {"classic file request: event, no ack",
       Ch2(Ext("03 00", Unhex("03 00") + "Hi" + Unhex("00 00 00 00 00 06 00") + "a.txt" +
                            Unhex("00 00 10 00 00"))),
       {ft_classic}},
      {"File plug-in: big-endian size and the port word, no ack",
       Ch2(FileReq("File")),
       {ft_plugin}},
      {"Russian File plug-in", Ch2(FileReq(Unhex("D4 E0 E9 EB"))), {ft_plugin}},
  });
}

// Plug-in message whose data after the name is 19 skipped bytes and one
// dword-counted text.
std::string Plugin(const std::string& name_len, const std::string& name, const std::string& text) {
  std::string n;
  // Text length as a little-endian dword: 3 bytes give 03 00 00 00.
  for (int i = 0; i < 4; ++i) n.push_back(static_cast<char>((text.size() >> (8 * i)) & 0xFF));
  return Ext("1A 00", Unhex("01 00 00") + Fill(20) + Unhex(name_len) + name + Fill(19) + n + text);
}

// Plug-ins are chosen by a case-sensitive search for a caption inside the name, so Send Contacts
// matches and contacts does not; events come before the ack, and unknown names get only the ack.
TEST(IncomingMessage, ChannelTwoPlugins) {
  // A count, then UIN and name pairs, each field ended by 0xFE; logged as [111=Ann,222=Bob].
  const std::string contacts = "2" + Unhex("FE") + "111" + Unhex("FE") + "Ann" + Unhex("FE") +
                               "222" + Unhex("FE") + "Bob" + Unhex("FE");
  // 300 characters, more than the 255 the URL event receives.
  const std::string url300 = std::string(300, 'u');
  RunTable({
      {"Request For Contacts: request only, then ack",
       Ch2(Plugin("14 00 00 00", "Request For Contacts", "pls")),
       {"ContactListRequest 12345|pls", Ack("00 5A", "1A 00", kTail)}},
      {"Russian request for contacts",
       Ch2(Plugin("10 00 00 00", Unhex("C7 E0 EF F0 EE F1 20 CA EE ED F2 E0 EA F2 EE E2"), "pls")),
       {"ContactListRequest 12345|pls", Ack("00 5A", "1A 00", kTail)}},
      {"Contacts: list of pairs, then ack",
       Ch2(Plugin("08 00 00 00", "Contacts", contacts)),
       {"ContactListRecv 12345|[111=Ann,222=Bob]", Ack("00 5A", "1A 00", kTail)}},
      {"Russian Contacts",
       Ch2(Plugin("08 00 00 00", Unhex("CA EE ED F2 E0 EA F2 FB"), contacts)),
       {"ContactListRecv 12345|[111=Ann,222=Bob]", Ack("00 5A", "1A 00", kTail)}},
      {"caption found inside a longer name",
       Ch2(Plugin("0D 00 00 00", "Send Contacts", contacts)),
       {"ContactListRecv 12345|[111=Ann,222=Bob]", Ack("00 5A", "1A 00", kTail)}},
      {"Web Page Address (URL)",
       Ch2(Plugin("16 00 00 00", "Web Page Address (URL)", "Site" + Unhex("FE") + "http://x.org")),
       {"URLRecv Site|http://x.org|12345", Ack("00 5A", "1A 00", kTail)}},
      {"Russian web page",
       Ch2(Plugin(
           "1E 00 00 00",
           Unhex("CF EE F1 EB E0 F2 FC 20 D1 F1 FB EB EA F3 20 ED E0 20 E2 E5 E1 2D F1 F2 F0 "
                 "E0 ED E8 F6 F3"),
           "Site" + Unhex("FE") + "http://x.org")),
       {"URLRecv Site|http://x.org|12345", Ack("00 5A", "1A 00", kTail)}},
      {"web page without 0xFE: ack only",
       Ch2(Plugin("16 00 00 00", "Web Page Address (URL)", "http://x.org")),
       {Ack("00 5A", "1A 00", kTail)}},
      {"web page URL cut to 255",
       Ch2(Plugin("16 00 00 00", "Web Page Address (URL)", "S" + Unhex("FE") + url300)),
       {"URLRecv S|" + std::string(255, 'u') + "|12345", Ack("00 5A", "1A 00", kTail)}},
      {"unknown plug-in: ack only",
       Ch2(Plugin("0D 00 00 00", "Greeting Card", "x")),
       {Ack("00 5A", "1A 00", kTail)}},
      {"caption match is case-sensitive",
       Ch2(Plugin("08 00 00 00", "contacts", contacts)),
       {Ack("00 5A", "1A 00", kTail)}},
  });
}

// The outer scan finds the rendezvous block as the sixth TLV but not the seventh, whatever the TLV
// count says; the inner scan finds 2711 as its sixth TLV, and after six the outer scan goes on
// past the block.
TEST(IncomingMessage, ChannelTwoScanAndMalformed) {
  const std::string hello = Ext("01 00", Unhex("06 00") + "Hello" + Unhex("00"));
  // Six inner TLVs, 0A, 05, 03, 04, 20 and 21, enough to use up the inner scan.
  const std::string six_inner = Unhex(
      "00 0A 00 02 00 01 00 05 00 02 14 46 00 03 00 04 C0 A8 00 01 00 04 00 04 0A 00 00 01"
      "00 20 00 01 FF 00 21 00 00");
  // In the row whose block ends early, its length 0x20 = 2 + 8 + 16 + 6 stops right after TLV 0A,
  // so the 2711 that follows lies outside it; the truncated-header row acks with its 5 bytes
  // padded by 42 zeros to 47.
  RunTable({
      {"rendezvous request type 1 (cancel): nothing",
       kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 01") +
           Rendezvous(Unhex("00 0A 00 02 00 01") + hello, 1),
       {}},
      {"extension header without 1B: nothing", Ch2(Unhex("27 11 00 06 1C 00 00 00 00 00")), {}},
      {"no TLV 2711: nothing", Ch2(Unhex("00 0B 00 00")), {}},
      {"no rendezvous block: nothing",
       kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 01") +
           Unhex("00 01 00 02 00 50"),
       {}},
      {"rendezvous after five other TLVs is found",
       kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 06") +
           Unhex("00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 06 00 00") + Rendezvous(hello),
       {Ack("00 5A", "01 00", kTail), "MessageRecv Hello|12345"}},
      {"rendezvous after six other TLVs is not looked for",
       kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 07") +
           Unhex("00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 06 00 00 00 07 00 00") +
           Rendezvous(hello),
       {}},
      {"2711 as the sixth inner TLV is found",
       kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 01") +
           Rendezvous(Unhex("00 0A 00 02 00 01 00 05 00 02 14 46 00 03 00 04 C0 A8 00 01"
                            "00 04 00 04 0A 00 00 01 00 20 00 01 FF") +
                      hello),
       {Ack("00 5A", "01 00", kTail), "MessageRecv Hello|12345"}},
      {"after six inner TLVs the outer scan resumes and finds a later block",
       kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 01") + Rendezvous(six_inner) +
           Rendezvous(hello),
       {Ack("00 5A", "01 00", kTail), "MessageRecv Hello|12345"}},
      {"2711 as the seventh inner TLV is skipped by the outer scan",
       kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 01") +
           Rendezvous(six_inner + hello),
       {}},
      {"0x000F among the TLVs sets the request flag wherever it stands",
       kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 01") +
           Rendezvous(Unhex("00 0A 00 02 00 01 00 03 00 04 C0 A8 00 01 00 0F 00 00") +
                      Ext("E8 03", Unhex("01 00 00"))),
       {Ack("00 51", "E8 03", "00 00")}},
      {"text length past TLV 2711 stops at its end",
       Ch2(Ext("01 00", Unhex("09 00") + "Hi") + Unhex("00 16 00 04 DE AD")),
       {Ack("00 5A", "01 00", kTail), "MessageRecv Hi|12345"}},
      {"an inner TLV shorter than its usual value is stepped over by its length",
       kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 01") +
           Rendezvous(Unhex("00 0A 00 02 00 01 00 03 00 02 C0 A8") + hello),
       {Ack("00 5A", "01 00", kTail), "MessageRecv Hello|12345"}},
      {"extension data past the rendezvous block's end is not its own",
       kSnac47 + kCookie + Unhex("00 02") + kSender + Unhex("00 00 00 01") +
           Unhex("00 05 00 20 00 00") + kCookie +
           Unhex("09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00 00 0A 00 02 00 01") + hello,
       {}},
      {"truncated extension header: zeros after the data, type 0, ack only",
       Ch2(Unhex("27 11 00 05 1B 00 08 00 00")),
       {"SEND " +
        testsupport::Hex(Unhex("2A 02 10 00 00 5A 00 04 00 0B 00 00 00 00 00 00") + kCookie +
                         Unhex("00 02") + kSender + Unhex("00 03 1B 00 08 00 00") + Fill(42) +
                         Unhex("00 00 00 00") + Unhex(kTail))}},
  });
}

// ---------------------------------------------------------------- channel 4

// Channel-4 frame: sender, then warning 00 00 and TLV count 00 00 (the scan
// reads them as a zero-length skip), then TLV 5 with the message block.
std::string Ch4(const std::string& block) {
  return kSnac47 + kCookie + Unhex("00 04") + kSender + Unhex("00 00 00 00") +
         Unhex("00 05 00 00") + block;
}
// Message block: sender UIN 12345 LE, type word LE, zero-terminated text.
std::string Block(const std::string& type_word, const std::string& ztext) {
  return Unhex("39 30 00 00") + Unhex(type_word) + ztext;
}

// The type word's second byte must be zero here, unlike on channel 2, and no row sends an ack.
// Before TLV 5 the scan steps over four-byte headers by their length for at most five tries, while
// a lone 05 after the sender instead skips 40 bytes.
TEST(IncomingMessage, ChannelFour) {
  // Lengths count the closing zero, so 43 text bytes get 2C 00 = 44; the event logs sender,
  // e-mail, IP and message, with no UIN.
  const std::string pager = "John" + Unhex("FE FE FE") + "j@x.com" + Unhex("FE") + "3" +
                            Unhex("FE") + "Sender IP: 10.0.0.1" + Unhex("0D 0A") +
                            "Hello";  // 43 bytes
  // The XML's source, sender, time and text are logged in that order, with the UTF-8 text decoded
  // to the code page.
  const std::string sms_xml = "<sms_message><source>ssrc</source><sender>+7123</sender><text>Hi " +
                              Unhex("D0 9F") + "</text><time>Mon, 1 Jan</time></sms_message>";
  std::string sms_len;
  // Little-endian dword length of the XML, written before it as on the channel-2 plug-ins.
  for (int i = 0; i < 4; ++i)
    sms_len.push_back(static_cast<char>((sms_xml.size() >> (8 * i)) & 0xFF));
  RunTable({
      {"plain",
       Ch4(Block("01 00", Unhex("06 00") + "Hello" + Unhex("00"))),
       {"MessageRecv Hello|12345"}},
      {"plain rich text converted, no UTF-8 step",
       Ch4(Block("01 00", Unhex("11 00") + "{\\rtf1 \\u1055?x}" + Unhex("00"))),
       {"MessageRecv \\xCFx|12345"},
       true},
      {"block after a leading 05 and 40 skipped bytes",
       kSnac47 + kCookie + Unhex("00 04") + kSender + Unhex("05") + Fill(40) +
           Block("01 00", Unhex("06 00") + "Hello" + Unhex("00")),
       {"MessageRecv Hello|12345"}},
      {"scan skips a counted run before TLV 5",
       kSnac47 + kCookie + Unhex("00 04") + kSender + Unhex("00 00 00 03 AA BB CC") +
           Unhex("00 05 00 00") + Block("01 00", Unhex("06 00") + "Hello" + Unhex("00")),
       {"MessageRecv Hello|12345"}},
      {"five failed attempts fire nothing",
       kSnac47 + kCookie + Unhex("00 04") + kSender +
           Unhex("01 02 00 00 01 02 00 00 01 02 00 00 01 02 00 00 01 02 00 00") +
           Unhex("00 05 00 00") + Block("01 00", Unhex("06 00") + "Hello" + Unhex("00")),
       {}},
      {"URL with description",
       Ch4(Block("04 00", Unhex("10 00") + "Desc" + Unhex("FE") + "http://a.b" + Unhex("00"))),
       {"URLRecv Desc|http://a.b|12345"}},
      {"URL without 0xFE",
       Ch4(Block("04 00", Unhex("0B 00") + "http://a.b" + Unhex("00"))),
       {"URLRecv |http://a.b|12345"}},
      {"web pager",
       Ch4(Block("0D 00", Unhex("2C 00") + pager + Unhex("00"))),
       {"WPagerRecv John|j@x.com|10.0.0.1|Hello"}},
      {"web pager without IP and line feed",
       Ch4(Block("0D 00", Unhex("0A 00") + "Ann" + Unhex("FE FE FE") + "a@b" + Unhex("00"))),
       {"WPagerRecv Ann|||a@b"}},
      {"non-zero flags byte fires nothing",
       Ch4(Block("01 03", Unhex("06 00") + "Hello" + Unhex("00"))),
       {}},
      {"other type word fires nothing",
       Ch4(Block("13 00", Unhex("06 00") + "Hello" + Unhex("00"))),
       {}},
      {"empty text fires nothing", Ch4(Block("01 00", Unhex("01 00 00"))), {}},
      {"SMS plug-in fires OnSMSReply with the text decoded, even with no message text",
       Ch4(Block("1A 00", Unhex("01 00 00") + Fill(20) + Unhex("0C 00 00 00") + "ICQSMS reply" +
                              Fill(7) + sms_len + sms_xml)),
       {"SMSReply ssrc|+7123|Mon, 1 Jan|Hi \\xCF"}},
      {"other plug-in name on channel 4 fires nothing",
       Ch4(Block("1A 00", Unhex("01 00 00") + Fill(20) + Unhex("04 00 00 00") + "Card" + Fill(7) +
                              sms_len + sms_xml)),
       {}},
  });
}

// With no handlers assigned nothing but acks is logged, so two frames leave exactly two SEND
// lines.
TEST(IncomingMessage, WithoutHandlersNothingIsFiredAndAcksStillGo) {
  HandlerHarness h(/*assign_events=*/false);
  h.FeedSnac(Ch2(Plugin("08 00 00 00", "Contacts",
                        "2" + Unhex("FE") + "1" + Unhex("FE") + "A" + Unhex("FE"))));
  h.FeedSnac(Ch2(Ext("01 00", Unhex("06 00") + "Hello" + Unhex("00"))));
  ASSERT_EQ(h.log().size(), 2u);
  // Only the first is compared: Ack fixes the FLAP sequence at 10 00, where the harness starts,
  // and both frames go through one harness here.
  EXPECT_EQ(h.log()[0], Ack("00 5A", "1A 00", kTail));
}

}  // namespace

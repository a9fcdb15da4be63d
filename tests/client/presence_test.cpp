// Presence notices (SNAC 3/0x0B): each row is a notice written as bytes and
// the events it must fire, in order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_harness.h"
#include "support/hex.h"

using testsupport::Fill;
using testsupport::Unhex;

namespace {

// SNAC header, UIN 12345, warning level, then the TLV count and TLVs.
std::string Online(const std::string& count, const std::string& tlvs) {
  // The SNAC 3/0x0B header is followed by the UIN as byte-counted text (length 5, "12345"), a zero
  // warning word, then the TLV count word.
  return Unhex("00 03 00 0B 00 00 00 00 00 00 05") + "12345" + Unhex("00 00") + Unhex(count) + tlvs;
}

// Each constant is named after the bit it adds to caps: kCap2 + kCap8 gives 10, and all five give
// 31.
const std::string kCap1 = Unhex("09 46 13 44 4C 7F 11 D1 82 22 44 45 53 54 00 00");
const std::string kCap2 = Unhex("97 B1 27 51 24 3C 43 34 AD 22 D6 AB F7 3F 14 92");
const std::string kCap4 = Unhex("09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00");
const std::string kCap8 = Unhex("2E 7A 64 75 FA DF 4D C8 88 6F EA 35 95 FD B6 DF");
const std::string kCap16 = Unhex("09 46 14 49 4C 7F 11 D1 82 22 44 55 53 54 00 00");

// Direct-connection block: internal 192.168.0.2, port 8080 (in a BE dword),
// the given connection type, protocol 8, cookie 0x12345678 (LE), ICQ version
// 0x00010203, Miranda version 0x80030405.
std::string DcBlock(const std::string& len, const std::string& conn_type) {
  // The fixed parts add up to 4 + 4 + 1 + 2 + 4 + 8 + 8 + 6 = 37 bytes, 0x25, the length the full
  // rows pass. Rows passing other lengths test short and long blocks.
  return Unhex("00 0C") + Unhex(len) + Unhex("C0 A8 00 02 00 00 1F 90") + Unhex(conn_type) +
         Unhex("00 08 78 56 34 12") + Fill(8) + Unhex("00 01 02 03 80 03 04 05") + Fill(6);
}

// OnlineInfo still fires when no TLV set anything, with every field zero.
const char* const kZeroInfo =
    "OnlineInfo 12345|port=0|int=0.0.0.0|ext=0.0.0.0|time=0.000000|idle=0|icq=0|miranda=0|"
    "proto=0|caps=0";

struct PresenceCase {
  const char* name;
  std::string frame;
  std::vector<std::string> log;
};

TEST(UserOnline, Table) {
  // Signon 0x00015180 = 86400 s gives 25569 + 1 = 25570. A two-byte status "00 11" becomes the
  // high half, 0x00110000 = 1114112. Port "00 01 1F 91" keeps its low word, 8081. A block of
  // length 10 yields only the address and port. A TLV count of 0 fires nothing at all, while
  // missing counted TLVs read as zeros.
  const std::vector<PresenceCase> table = {
      {"TLV count 0 fires nothing", Online("00 00", Unhex("00 06 00 04 00 00 00 01")), {}},
      {"without TLV 6 the status is 0",
       Online("00 01", Unhex("00 01 00 02 00 50")),
       {"StatusChange 12345|0", kZeroInfo}},
      {"status reported unnormalised: 0x00010001 is 65537",
       Online("00 01", Unhex("00 06 00 04 00 01 00 01")),
       {"StatusChange 12345|65537", kZeroInfo}},
      {"full notice",
       Online("00 06", Unhex("00 06 00 04 00 01 00 01") + Unhex("00 03 00 04 00 01 51 80") +
                           Unhex("00 04 00 02 00 0A") + DcBlock("00 25", "04") +
                           Unhex("00 0A 00 04 C0 A8 00 01") + Unhex("00 0D 00 20") + kCap2 + kCap8),
       {"StatusChange 12345|65537",
        "OnlineInfo 12345|port=8080|int=192.168.0.2|ext=192.168.0.1|time=25570.000000|idle=10|"
        "icq=66051|miranda=2147681285|proto=8|caps=10"}},
      {"signon time 0 is 1 January 1970",
       Online("00 01", Unhex("00 03 00 04 00 00 00 00")),
       {"StatusChange 12345|0",
        "OnlineInfo 12345|port=0|int=0.0.0.0|ext=0.0.0.0|time=25569.000000|idle=0|icq=0|"
        "miranda=0|proto=0|caps=0"}},
      {"signon time with a time of day (43200 s = noon)",
       Online("00 01", Unhex("00 03 00 04 00 00 A8 C0")),
       {"StatusChange 12345|0",
        "OnlineInfo 12345|port=0|int=0.0.0.0|ext=0.0.0.0|time=25569.500000|idle=0|icq=0|"
        "miranda=0|proto=0|caps=0"}},
      {"direct-connection block shorter than 37 bytes: reads stop at its end",
       Online("00 02", Unhex("00 0C 00 0A C0 A8 00 02 00 00 1F 90 04 00") +
                           Unhex("00 06 00 04 00 00 00 11")),
       {"StatusChange 12345|17",
        "OnlineInfo 12345|port=8080|int=192.168.0.2|ext=0.0.0.0|time=0.000000|idle=0|"
        "icq=0|miranda=0|proto=0|caps=0"}},
      {"direct-connection block longer than 37 bytes is stepped over by its length",
       Online("00 02", DcBlock("00 27", "04") + Unhex("AA BB") + Unhex("00 06 00 04 00 00 00 11")),
       {"StatusChange 12345|17",
        "OnlineInfo 12345|port=8080|int=192.168.0.2|ext=0.0.0.0|time=0.000000|idle=0|"
        "icq=66051|miranda=2147681285|proto=8|caps=0"}},
      {"a status TLV of two bytes does not read the next TLV",
       Online("00 02", Unhex("00 06 00 02 00 11") + Unhex("00 04 00 02 01 2C")),
       {"StatusChange 12345|1114112",
        "OnlineInfo 12345|port=0|int=0.0.0.0|ext=0.0.0.0|time=0.000000|idle=300|icq=0|"
        "miranda=0|proto=0|caps=0"}},
      {"port is the low word of a dword, protocol the low byte of a word",
       Online("00 01", Unhex("00 0C 00 25 0A 00 00 05 00 01 1F 91 02 01 09") + Fill(4) + Fill(8) +
                           Fill(8) + Fill(6)),
       {"StatusChange 12345|0",
        "OnlineInfo 12345|port=8081|int=10.0.0.5|ext=0.0.0.0|time=0.000000|idle=0|icq=0|"
        "miranda=0|proto=9|caps=0"}},
      {"capability found at any offset",
       Online("00 01", Unhex("00 0D 00 12 AA") + kCap1 + Unhex("BB")),
       {"StatusChange 12345|0",
        "OnlineInfo 12345|port=0|int=0.0.0.0|ext=0.0.0.0|time=0.000000|idle=0|icq=0|"
        "miranda=0|proto=0|caps=1"}},
      {"all five capabilities and an unknown one",
       Online("00 01",
              Unhex("00 0D 00 60") + kCap16 + kCap4 + Fill(16, 0x55) + kCap1 + kCap8 + kCap2),
       {"StatusChange 12345|0",
        "OnlineInfo 12345|port=0|int=0.0.0.0|ext=0.0.0.0|time=0.000000|idle=0|icq=0|"
        "miranda=0|proto=0|caps=31"}},
      {"capability cut by the block length is not counted",
       Online("00 01", Unhex("00 0D 00 0F") + kCap1),
       {"StatusChange 12345|0", kZeroInfo}},
      {"unknown TLVs are skipped by their length",
       Online("00 03", Unhex("00 05 00 04 DE AD BE EF 00 0F 00 00 00 06 00 04 00 00 00 14")),
       {"StatusChange 12345|20", kZeroInfo}},
      {"fewer TLVs than counted: the rest reads as zeros",
       Online("00 05", Unhex("00 04 00 02 01 2C")),
       {"StatusChange 12345|0",
        "OnlineInfo 12345|port=0|int=0.0.0.0|ext=0.0.0.0|time=0.000000|idle=300|icq=0|"
        "miranda=0|proto=0|caps=0"}},
  };
  // Each row gets a fresh harness, so no state from an earlier notice leaks into its log.
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    HandlerHarness h;
    h.FeedSnac(row.frame);
    EXPECT_EQ(h.log(), row.log);
  }
}

// Only OnOnlineInfo is set, so StatusChange has no handler and the harness log stays empty. ext
// comes from TLV 0x0A, and caps is 0 without TLV 0x0D.
TEST(UserOnline, EventsFireOnlyWhenAssigned) {
  HandlerHarness h(/*assign_events=*/false);
  std::vector<std::string> seen;
  h.client().OnOnlineInfo = [&](icq::TObject*, const std::string& uin, std::uint16_t port,
                                const std::string&, const std::string& ext, double, std::uint16_t,
                                std::uint32_t, std::uint32_t, std::uint8_t, std::uint8_t caps) {
    seen.push_back(uin + "|" + std::to_string(port) + "|" + ext + "|" + std::to_string(caps));
  };
  h.FeedSnac(Online("00 02", DcBlock("00 25", "04") + Unhex("00 0A 00 04 C0 A8 00 01")));
  EXPECT_EQ(seen, (std::vector<std::string>{"12345|8080|192.168.0.1|0"}));
  EXPECT_TRUE(h.log().empty());
}

}  // namespace

#include "icq/works/pkt_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "support/pkt_hex.h"

using namespace icq;
using testsupport::BuiltHex;
using testsupport::Hex;
using testsupport::PktFrom;
using testsupport::PktHex;
using testsupport::Unhex;

namespace {

struct WriteCase {
  const char* name;
  std::function<void(TPktBuffer&)> write;
  const char* expected;  // bytes from index 0 to Position
};

}  // namespace

TEST(PktBufferWrite, EachOperationWritesItsBytes) {
  const std::string zeros("a\0b", 3);
  const std::uint8_t raw[] = {0xDE, 0xAD, 0x00, 0xEF};
  const std::uint8_t tlv[] = {0x01, 0x02, 0x03};
  const WriteCase cases[] = {
      {"IntBE 4", [](TPktBuffer& p) { PutIntBE(p, 0x11223344, 4); }, "11 22 33 44"},
      {"IntBE 3", [](TPktBuffer& p) { PutIntBE(p, 0x99112233, 3); }, "11 22 33"},
      {"IntBE 2", [](TPktBuffer& p) { PutIntBE(p, 0x0102, 2); }, "01 02"},
      {"IntBE 1 keeps the low byte", [](TPktBuffer& p) { PutIntBE(p, 0x0102, 1); }, "02"},
      {"IntBE 0 writes nothing", [](TPktBuffer& p) { PutIntBE(p, 0x0102, 0); }, ""},
      {"IntLE 4", [](TPktBuffer& p) { PutIntLE(p, 0x11223344, 4); }, "44 33 22 11"},
      {"IntLE 2", [](TPktBuffer& p) { PutIntLE(p, 0x11223344, 2); }, "44 33"},
      {"IntLE 1", [](TPktBuffer& p) { PutIntLE(p, 0xFFFFFF80u, 1); }, "80"},
      {"Bytes", [&](TPktBuffer& p) { PutBytes(p, raw, sizeof raw); }, "DE AD 00 EF"},
      {"RawStr", [](TPktBuffer& p) { PutRawStr(p, "abc"); }, "61 62 63"},
      {"RawStr keeps zero bytes", [&](TPktBuffer& p) { PutRawStr(p, zeros); }, "61 00 62"},
      {"Str8", [](TPktBuffer& p) { PutStr8(p, "ab"); }, "02 61 62"},
      {"Str8 empty", [](TPktBuffer& p) { PutStr8(p, ""); }, "00"},
      {"Str8 with zero byte", [&](TPktBuffer& p) { PutStr8(p, zeros); }, "03 61 00 62"},
      {"Str16", [](TPktBuffer& p) { PutStr16(p, "ab"); }, "00 02 61 62"},
      {"ZStrLE", [](TPktBuffer& p) { PutZStrLE(p, "ab"); }, "03 00 61 62 00"},
      {"ZStrLE empty has no terminator", [](TPktBuffer& p) { PutZStrLE(p, ""); }, "00 00"},
      {"UINStr", [](TPktBuffer& p) { PutUINStr(p, 123456); }, "06 31 32 33 34 35 36"},
      {"UINStr largest", [](TPktBuffer& p) { PutUINStr(p, 4294967295u); },
       "0A 34 32 39 34 39 36 37 32 39 35"},
      {"TLVInt 2", [](TPktBuffer& p) { PutTLVInt(p, 0x0001, 2, 0x1234); }, "00 01 00 02 12 34"},
      {"TLVInt 4", [](TPktBuffer& p) { PutTLVInt(p, 0x0306, 4, 0x0A0B0C0D); },
       "03 06 00 04 0A 0B 0C 0D"},
      {"TLVInt 1", [](TPktBuffer& p) { PutTLVInt(p, 0x004A, 1, 0x1FF); }, "00 4A 00 01 FF"},
      {"TLVStr", [](TPktBuffer& p) { PutTLVStr(p, 0x0005, "hi"); }, "00 05 00 02 68 69"},
      {"TLVStr empty", [](TPktBuffer& p) { PutTLVStr(p, 0xABCD, ""); }, "AB CD 00 00"},
      {"TLVBytes", [&](TPktBuffer& p) { PutTLVBytes(p, 0x0006, 3, tlv); }, "00 06 00 03 01 02 03"},
      {"SnacHeader: flags before request id on the wire",
       [](TPktBuffer& p) { PutSnacHeader(p, 0x0004, 0x0006, 0x00010203, 0x8001); },
       "00 04 00 06 80 01 00 01 02 03"},
      {"LE through SwapBytes32", [](TPktBuffer& p) { PutIntBE(p, SwapBytes32(0x11223344), 4); },
       "44 33 22 11"},
      {"LE through SwapBytes16", [](TPktBuffer& p) { PutIntBE(p, SwapBytes16(0x1234), 2); },
       "34 12"},
      {"writes follow each other",
       [](TPktBuffer& p) {
         PutIntBE(p, 0x01, 1);
         PutIntLE(p, 0x0302, 2);
         PutStr8(p, "x");
       },
       "01 02 03 01 78"},
  };
  for (const auto& c : cases) {
    auto pkt = std::make_unique<TPktBuffer>();
    c.write(*pkt);
    EXPECT_EQ(BuiltHex(*pkt), c.expected) << c.name;
  }
}

TEST(PktBufferWrite, Str8OfLongTextWritesLengthModulo256AndEveryCharacter) {
  auto pkt = std::make_unique<TPktBuffer>();
  const std::string text(300, 'q');
  PutStr8(*pkt, text);
  ASSERT_EQ(pkt->Position, 301);
  EXPECT_EQ(pkt->Data[0], 0x2C);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pkt->Data) + 1, 300), text);
}

TEST(PktBufferWrite, FlapHeaderRestartsTheBufferAndFinishFlapStoresTheLength) {
  auto pkt = std::make_unique<TPktBuffer>();
  PutRawStr(*pkt, "old packet bytes");
  std::uint16_t seq = 0x1234;
  PutFlapHeader(*pkt, 2, seq);
  FinishFlap(*pkt);
  EXPECT_EQ(BuiltHex(*pkt), "2A 02 12 34 00 00");
  EXPECT_EQ(pkt->Position, 6);
  EXPECT_EQ(seq, 0x1235);

  // A complete channel-2 packet.
  PutFlapHeader(*pkt, 2, seq);
  PutSnacHeader(*pkt, 0x0001, 0x0002, 0x00000002, 0x0000);
  PutTLVInt(*pkt, 0x0001, 2, 0x0110);
  FinishFlap(*pkt);
  EXPECT_EQ(BuiltHex(*pkt), "2A 02 12 35 00 10 00 01 00 02 00 00 00 00 00 02 00 01 00 02 01 10");
  EXPECT_EQ(pkt->Position, 22);
}

TEST(PktBufferWrite, SequenceCounterWrapsFrom65535To0) {
  auto pkt = std::make_unique<TPktBuffer>();
  std::uint16_t seq = 65535;
  PutFlapHeader(*pkt, 1, seq);
  EXPECT_EQ(BuiltHex(*pkt), "2A 01 FF FF 00 00");
  EXPECT_EQ(seq, 0);
  PutFlapHeader(*pkt, 4, seq);
  EXPECT_EQ(BuiltHex(*pkt), "2A 04 00 00 00 00");
  EXPECT_EQ(seq, 1);
}

TEST(PktBufferWrite, FinishFlapOnABufferShorterThanAHeaderStoresZero) {
  auto pkt = std::make_unique<TPktBuffer>();
  pkt->Data[4] = 0x77;
  pkt->Data[5] = 0x77;
  pkt->Position = 2;
  FinishFlap(*pkt);
  EXPECT_EQ(PktHex(*pkt, 4, 6), "00 00");
  EXPECT_EQ(pkt->Position, 2);
}

TEST(PktBufferWrite, WritesAreClippedAtTheEndOfTheBuffer) {
  struct Case {
    const char* name;
    std::uint16_t start;
    std::function<void(TPktBuffer&)> write;
    const char* expected;  // bytes from start to 8192
  } cases[] = {
      {"IntBE keeps the low bytes", 8190, [](TPktBuffer& p) { PutIntBE(p, 0x11223344, 4); },
       "33 44"},
      {"IntLE keeps the first bytes", 8190, [](TPktBuffer& p) { PutIntLE(p, 0x11223344, 4); },
       "44 33"},
      {"IntBE exactly fits", 8188, [](TPktBuffer& p) { PutIntBE(p, 0x11223344, 4); },
       "11 22 33 44"},
      {"RawStr", 8189, [](TPktBuffer& p) { PutRawStr(p, "abcdef"); }, "61 62 63"},
      {"Str16 keeps the low byte of its length", 8191, [](TPktBuffer& p) { PutStr16(p, "ab"); },
       "02"},
      {"ZStrLE", 8188, [](TPktBuffer& p) { PutZStrLE(p, "abc"); }, "04 00 61 62"},
      {"TLVStr", 8186, [](TPktBuffer& p) { PutTLVStr(p, 0x0102, "xyz"); }, "01 02 00 03 78 79"},
      {"huge byte count", 8000,
       [](TPktBuffer& p) {
         const std::string big(100000, '\x55');
         PutBytes(p, big.data(), big.size());
       },
       nullptr},
  };
  for (const auto& c : cases) {
    auto pkt = std::make_unique<TPktBuffer>();
    pkt->Position = c.start;
    c.write(*pkt);
    EXPECT_EQ(pkt->Position, 8192) << c.name;
    if (c.expected)
      EXPECT_EQ(PktHex(*pkt, c.start, 8192), c.expected) << c.name;
    else
      EXPECT_EQ(PktHex(*pkt, 8190, 8192), "55 55") << c.name;

    // A full buffer takes nothing more.
    const auto before = std::make_unique<TPktBuffer>(*pkt);
    PutIntBE(*pkt, 0xFFFFFFFF, 4);
    PutIntLE(*pkt, 0xFFFFFFFF, 4);
    PutStr8(*pkt, "zz");
    PutZStrLE(*pkt, "zz");
    PutTLVInt(*pkt, 1, 4, 0xFFFFFFFF);
    EXPECT_EQ(pkt->Position, 8192) << c.name;
    EXPECT_EQ(std::memcmp(before->Data, pkt->Data, sizeof pkt->Data), 0) << c.name;
  }
}

TEST(PktBufferWrite, PositionSetBeyondTheEndWritesNothing) {
  auto pkt = std::make_unique<TPktBuffer>();
  pkt->Position = 9000;
  PutRawStr(*pkt, "abc");
  PutIntBE(*pkt, 1, 4);
  EXPECT_EQ(pkt->Position, 9000);
}

namespace {

struct ReadResult {
  std::uint32_t value = 0;
  std::string text;
  std::uint16_t type = 0;
};

struct ReadCase {
  const char* name;
  const char* bytes;
  std::function<ReadResult(TPktBuffer&)> read;
  std::uint32_t value;
  const char* text_hex;
  std::uint16_t type;
  std::uint16_t position;
};

ReadResult Int(std::uint32_t v) { return {v, {}, 0}; }
ReadResult Text(const std::string& t) { return {0, t, 0}; }

}  // namespace

TEST(PktBufferRead, EachOperationReadsItsBytes) {
  const ReadCase cases[] = {
      {"IntBE 2", "12 34 56", [](TPktBuffer& p) { return Int(ReadIntBE(p, 2)); }, 0x1234, "", 0, 2},
      {"IntBE 4", "DE AD BE EF", [](TPktBuffer& p) { return Int(ReadIntBE(p, 4)); }, 0xDEADBEEF, "",
       0, 4},
      {"IntBE 3", "01 02 03", [](TPktBuffer& p) { return Int(ReadIntBE(p, 3)); }, 0x010203, "", 0,
       3},
      {"IntBE 1", "FE", [](TPktBuffer& p) { return Int(ReadIntBE(p, 1)); }, 0xFE, "", 0, 1},
      {"IntBE 0", "FE", [](TPktBuffer& p) { return Int(ReadIntBE(p, 0)); }, 0, "", 0, 0},
      {"IntLE 2", "12 34", [](TPktBuffer& p) { return Int(ReadIntLE(p, 2)); }, 0x3412, "", 0, 2},
      {"IntLE 4", "DE AD BE EF", [](TPktBuffer& p) { return Int(ReadIntLE(p, 4)); }, 0xEFBEADDE, "",
       0, 4},
      {"Chars", "61 00 62 63",
       [](TPktBuffer& p) {
         std::string t;
         ReadChars(p, 3, t);
         return Text(t);
       },
       0, "61 00 62", 0, 3},
      {"Chars 0", "61",
       [](TPktBuffer& p) {
         std::string t = "x";
         ReadChars(p, 0, t);
         return Text(t);
       },
       0, "", 0, 0},
      {"Chars negative", "61",
       [](TPktBuffer& p) {
         std::string t = "x";
         ReadChars(p, -5, t);
         return Text(t);
       },
       0, "", 0, 0},
      {"Str8", "03 61 62 63 64",
       [](TPktBuffer& p) {
         std::string t;
         ReadStr8(p, t);
         return Text(t);
       },
       0, "61 62 63", 0, 4},
      {"Str16", "00 02 61 00 62",
       [](TPktBuffer& p) {
         std::string t;
         ReadStr16(p, t);
         return Text(t);
       },
       0, "61 00", 0, 4},
      {"Str32LE", "02 00 00 00 68 69",
       [](TPktBuffer& p) {
         std::string t;
         ReadStr32LE(p, t);
         return Text(t);
       },
       0, "68 69", 0, 6},
      {"Str32LE with length 2^31 reads nothing", "00 00 00 80 68 69",
       [](TPktBuffer& p) {
         std::string t;
         ReadStr32LE(p, t);
         return Text(t);
       },
       0, "", 0, 4},
      {"ZStrLE", "03 00 61 62 00 7A",
       [](TPktBuffer& p) {
         std::string t;
         ReadZStrLE(p, t);
         return Text(t);
       },
       0, "61 62", 0, 5},
      {"ZStrLE empty form steps one byte", "00 00 41",
       [](TPktBuffer& p) {
         std::string t;
         ReadZStrLE(p, t);
         return Text(t);
       },
       0, "", 0, 3},
      {"ZStrLE of only a terminator", "01 00 00 41",
       [](TPktBuffer& p) {
         std::string t;
         ReadZStrLE(p, t);
         return Text(t);
       },
       0, "", 0, 3},
      {"TLVStr", "00 05 00 02 68 69 FF",
       [](TPktBuffer& p) {
         ReadResult r;
         ReadTLVStr(p, r.type, r.text);
         return r;
       },
       0, "68 69", 5, 6},
      {"SkipTLV", "01 02 00 03 AA BB CC DD",
       [](TPktBuffer& p) {
         ReadResult r;
         SkipTLV(p, r.type);
         return r;
       },
       0, "", 0x0102, 7},
      {"SkipTLV of length 300", "00 09 01 2C",
       [](TPktBuffer& p) {
         ReadResult r;
         SkipTLV(p, r.type);
         return r;
       },
       0, "", 9, 304},
  };
  for (const auto& c : cases) {
    auto pkt = std::make_unique<TPktBuffer>(PktFrom(c.bytes));
    const ReadResult r = c.read(*pkt);
    EXPECT_EQ(r.value, c.value) << c.name;
    EXPECT_EQ(Hex(r.text), c.text_hex) << c.name;
    EXPECT_EQ(r.type, c.type) << c.name;
    EXPECT_EQ(pkt->Position, c.position) << c.name;
  }
}

TEST(PktBufferRead, SnacHeader) {
  struct Case {
    const char* bytes;
    std::uint16_t family, subtype, flags;
    std::uint32_t request_id;
  } cases[] = {
      {"00 04 00 07 00 00 00 01 02 03", 4, 7, 0, 0x00010203},
      {"00 01 00 03 80 00 DE AD BE EF 99", 1, 3, 0x8000, 0xDEADBEEF},
      {"FF FF FF FE 12 34 00 00 00 00", 0xFFFF, 0xFFFE, 0x1234, 0},
  };
  for (const auto& c : cases) {
    auto pkt = std::make_unique<TPktBuffer>(PktFrom(c.bytes));
    TSnacHeader h;
    ReadSnacHeader(*pkt, h);
    EXPECT_EQ(h.Family, c.family) << c.bytes;
    EXPECT_EQ(h.SubType, c.subtype) << c.bytes;
    EXPECT_EQ(h.Flags, c.flags) << c.bytes;
    EXPECT_EQ(h.RequestId, c.request_id) << c.bytes;
    EXPECT_EQ(pkt->Position, 10) << c.bytes;
  }
}

TEST(PktBufferRead, ReadsStopAtTheReadLimit) {
  // Every byte holds the low byte of its index: Data[8100] = A4, Data[8101] = A5...
  auto pkt = std::make_unique<TPktBuffer>();
  for (std::size_t i = 0; i < PKT_BUFFER_SIZE; ++i) pkt->Data[i] = static_cast<std::uint8_t>(i);

  struct Case {
    const char* name;
    std::uint16_t start;
    std::function<ReadResult(TPktBuffer&)> read;
    std::uint32_t value;
    const char* text_hex;
    std::uint16_t position;
  } cases[] = {
      {"IntBE at the limit", 8100, [](TPktBuffer& p) { return Int(ReadIntBE(p, 2)); }, 0xA4A5, "",
       8102},
      {"IntBE past the limit", 8101, [](TPktBuffer& p) { return Int(ReadIntBE(p, 2)); }, 0, "",
       8101},
      {"IntLE 4 at the limit", 8100, [](TPktBuffer& p) { return Int(ReadIntLE(p, 4)); }, 0xA7A6A5A4,
       "", 8104},
      {"IntLE past the limit", 8150, [](TPktBuffer& p) { return Int(ReadIntLE(p, 4)); }, 0, "",
       8150},
      {"Chars up to and including 8100", 8095,
       [](TPktBuffer& p) {
         std::string t;
         ReadChars(p, 10, t);
         return Text(t);
       },
       0, "9F A0 A1 A2 A3 A4", 8101},
      {"Chars started past the limit give one", 8150,
       [](TPktBuffer& p) {
         std::string t;
         ReadChars(p, 5, t);
         return Text(t);
       },
       0, "D6", 8151},
      {"Chars at the end give none", 8192,
       [](TPktBuffer& p) {
         std::string t = "x";
         ReadChars(p, 5, t);
         return Text(t);
       },
       0, "", 8192},
      {"Str8 past the limit is empty", 8101,
       [](TPktBuffer& p) {
         std::string t;
         ReadStr8(p, t);
         return Text(t);
       },
       0, "", 8101},
      {"Str16 whose length ends past the limit gives one character", 8099,
       [](TPktBuffer& p) {
         std::string t;
         ReadStr16(p, t);
         return Text(t);
       },
       0, "A5", 8102},
      {"ZStrLE past the limit steps one", 8101,
       [](TPktBuffer& p) {
         std::string t;
         ReadZStrLE(p, t);
         return Text(t);
       },
       0, "", 8102},
      {"ZStrLE at the end does not move", 8192,
       [](TPktBuffer& p) {
         std::string t;
         ReadZStrLE(p, t);
         return Text(t);
       },
       0, "", 8192},
      {"SkipTLV stops at the end", 8000,
       [](TPktBuffer& p) {
         p.Data[8002] = 0xFF;
         p.Data[8003] = 0xFF;
         ReadResult r;
         SkipTLV(p, r.type);
         return r;
       },
       0, "", 8192},
  };
  for (const auto& c : cases) {
    auto copy = std::make_unique<TPktBuffer>(*pkt);
    copy->Position = c.start;
    const ReadResult r = c.read(*copy);
    EXPECT_EQ(r.value, c.value) << c.name;
    EXPECT_EQ(Hex(r.text), c.text_hex) << c.name;
    EXPECT_EQ(copy->Position, c.position) << c.name;
  }
}

TEST(PktBufferRead, SnacHeaderPastTheLimitIsZero) {
  struct Case {
    std::uint16_t start, position;
  } cases[] = {{8101, 8111}, {8185, 8192}, {8192, 8192}};
  for (const auto& c : cases) {
    auto pkt = std::make_unique<TPktBuffer>();
    std::memset(pkt->Data, 0xEE, sizeof pkt->Data);
    pkt->Position = c.start;
    TSnacHeader h;
    h.Family = 9;
    ReadSnacHeader(*pkt, h);
    EXPECT_EQ(h.Family, 0) << c.start;
    EXPECT_EQ(h.SubType, 0) << c.start;
    EXPECT_EQ(h.Flags, 0) << c.start;
    EXPECT_EQ(h.RequestId, 0u) << c.start;
    EXPECT_EQ(pkt->Position, c.position) << c.start;
  }
}

TEST(PktBufferRead, PositionNeverWrapsBackToTheStart) {
  auto pkt = std::make_unique<TPktBuffer>(PktFrom("05 00 41 42 43 44 00"));
  pkt->Position = 8190;
  std::string t;
  // A handler looping on a count taken from the packet must not come round
  // to index 0 again.
  for (int i = 0; i < 70000; ++i) ReadZStrLE(*pkt, t);
  EXPECT_EQ(pkt->Position, 8192);
  std::uint16_t type = 0;
  for (int i = 0; i < 70000; ++i) SkipTLV(*pkt, type);
  EXPECT_EQ(pkt->Position, 8192);

  // A position a caller set beyond the end stays where it is.
  pkt->Position = 65535;
  ReadZStrLE(*pkt, t);
  EXPECT_EQ(t, "");
  TSnacHeader h;
  ReadSnacHeader(*pkt, h);
  EXPECT_EQ(ReadIntBE(*pkt, 2), 0u);
  ReadChars(*pkt, 3, t);
  EXPECT_EQ(t, "");
  EXPECT_EQ(pkt->Position, 65535);
}

TEST(NumericConversions, Int64ToText) {
  struct Case {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-42, "-42"},
      {4294967295LL, "4294967295"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(Int64ToText(c.value), c.text);
}

TEST(NumericConversions, TextToInt64) {
  struct Case {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"1055", 1055},
      {"  12abc", 12},
      {"-7", -7},
      {"+5", 5},
      {"007", 7},
      {"$ff", 255},
      {"$FF", 255},
      {"0x1F", 31},
      {"x10", 16},
      {"-$10", -16},
      {"12 34", 12},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
      {"$FFFFFFFFFFFFFFFF", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt64(c.text), c.value) << c.text;
}

TEST(NumericConversions, HexTextToInt) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"", 0},     {"e9", 233}, {"00", 0},
      {"ff", 255}, {"7f", 127}, {"10", 16},
      {"a", 10},   {"E9", 233}, {"deadbeef", 0xDEADBEEF},
  };
  for (const auto& c : cases) EXPECT_EQ(HexTextToInt(c.text), c.value) << c.text;
}

TEST(NumericConversions, SwapBytes) {
  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(SwapBytes16(0x00FF), 0xFF00);
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
  EXPECT_EQ(SwapBytes32(0x000000FFu), 0xFF000000u);
}

// A pooled buffer is as zero as a new one whatever the borrow before it
// wrote: front to back through Position, or copied in and marked by Touch.
TEST(PooledPkt, EveryBorrowStartsAllZero) {
  const auto all_zero = [](const icq::TPktBuffer& pkt) {
    for (std::uint8_t b : pkt.Data)
      if (b != 0) return false;
    return pkt.Position == 0;
  };
  struct Case {
    const char* name;
    std::function<void(icq::TPooledPkt&)> use;
  } cases[] = {
      {"written through Position",
       [](icq::TPooledPkt& p) { icq::PutRawStr(*p, std::string(300, 'w')); }},
      {"written to the very end",
       [](icq::TPooledPkt& p) { icq::PutRawStr(*p, std::string(icq::PKT_BUFFER_SIZE + 5, 'e')); }},
      {"copied in, Touch marks the end",
       [](icq::TPooledPkt& p) {
         std::memset(p->Data, 0xAB, 1000);
         p.Touch(1000);
       }},
      {"copied in, then read part way",
       [](icq::TPooledPkt& p) {
         std::memset(p->Data + 10, 0xCD, 90);
         p.Touch(100);
         p->Position = 40;
       }},
      {"Position set past the buffer",
       [](icq::TPooledPkt& p) {
         std::memset(p->Data, 0xEF, icq::PKT_BUFFER_SIZE);
         p->Position = 60000;
       }},
  };
  for (const auto& c : cases) {
    {
      icq::TPooledPkt pooled;
      c.use(pooled);
    }
    icq::TPooledPkt again;
    EXPECT_TRUE(all_zero(*again)) << c.name;
  }
}

TEST(PooledPkt, NestedBorrowsGetBuffersOfTheirOwn) {
  icq::TPooledPkt outer;
  icq::PutRawStr(*outer, "outer");
  {
    icq::TPooledPkt inner;
    EXPECT_NE(&*inner, &*outer);
    EXPECT_EQ(inner->Data[0], 0);
    icq::PutRawStr(*inner, "inner");
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(outer->Data), 5), "outer");
}

// Drives the packet buffer's readers (and some writers) with arbitrary
// bytes: the input picks the start position and a sequence of operations,
// the rest of it is the packet. Checks that Position only moves forward and
// never past the end of Data.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "icq/works/pkt_buffer.h"

using namespace icq;

namespace {

// Traps instead of returning, so a failed check stops the fuzzer at the operation that broke it,
// with the input that caused it.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  auto pkt = std::make_unique<TPktBuffer>();
  // When anywhere is false, the start lies in 8000..8192, inside the repeated copy near the end of
  // Data; otherwise it is any 16-bit value.
  const bool anywhere = in.ConsumeBool();
  const auto start = anywhere ? in.ConsumeIntegral<std::uint16_t>()
                              : in.ConsumeIntegralInRange<std::uint16_t>(8000, 8192);
  const int ops = in.ConsumeIntegralInRange<int>(0, 64);
  struct Op {
    std::uint8_t kind;
    std::int32_t arg;
  } plan[64];
  // Operations are drawn before the packet, so the packet is whatever input is left once the plan
  // is read.
  for (int i = 0; i < ops; ++i)
    plan[i] = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::int32_t>()};
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  // The packet sits at index 0 and, repeated, just below the read limit,
  // where the bounds matter.
  std::memcpy(pkt->Data, bytes.data(), std::min(bytes.size(), PKT_BUFFER_SIZE));
  // Skipped for an empty packet, where the modulo would divide by zero.
  if (!bytes.empty())
    for (std::size_t i = 8000; i < PKT_BUFFER_SIZE; ++i)
      pkt->Data[i] = static_cast<std::uint8_t>(bytes[i % bytes.size()]);
  pkt->Position = start;

  // If start already lies beyond PKT_BUFFER_SIZE, the limit becomes start itself: with start 9000
  // and a size of 8192, any forward move traps.
  const std::size_t limit = std::max<std::size_t>(start, PKT_BUFFER_SIZE);
  std::string text;
  std::uint16_t type = 0;
  TSnacHeader snac;
  for (int i = 0; i < ops; ++i) {
    const std::uint16_t before = pkt->Position;
    // Widths include the invalid -1 and 0 and sizes above four bytes, so the readers and writers
    // must cope with counts they cannot use.
    const int small = static_cast<int>(plan[i].arg & 7) - 1;  // -1..6
    switch (plan[i].kind % 16) {
      case 0:
        ReadIntBE(*pkt, small);
        break;
      case 1:
        ReadIntLE(*pkt, small);
        break;
      case 2:
        ReadChars(*pkt, plan[i].arg, text);
        // A count of zero or less must read nothing; a positive count caps the text at that many
        // characters.
        Check(plan[i].arg <= 0 ? text.empty()
                               : text.size() <= static_cast<std::size_t>(plan[i].arg));
        break;
      case 3:
        ReadStr8(*pkt, text);
        Check(text.size() <= 255);
        break;
      case 4:
        ReadStr16(*pkt, text);
        Check(text.size() <= 65535);
        break;
      case 5:
        ReadStr32LE(*pkt, text);
        break;
      case 6:
        ReadZStrLE(*pkt, text);
        break;
      case 7:
        ReadTLVStr(*pkt, type, text);
        break;
      case 8:
        SkipTLV(*pkt, type);
        break;
      case 9:
        ReadSnacHeader(*pkt, snac);
        break;
      case 10:
        PutIntBE(*pkt, static_cast<std::uint32_t>(plan[i].arg), small);
        break;
      case 11:
        PutIntLE(*pkt, static_cast<std::uint32_t>(plan[i].arg), small);
        break;
      case 12:
        // Masking with 0x3FF allows lengths up to 1023, above what one length byte can hold;
        // substr clamps to the packet's own size.
        PutStr8(*pkt, bytes.substr(0, static_cast<std::size_t>(plan[i].arg & 0x3FF)));
        break;
      case 13:
        PutZStrLE(*pkt, bytes.substr(0, static_cast<std::size_t>(plan[i].arg & 0x3FF)));
        break;
      case 14:
        PutTLVStr(*pkt, static_cast<std::uint16_t>(plan[i].arg), bytes);
        break;
      case 15:
        PutTLVBytes(*pkt, static_cast<std::uint16_t>(plan[i].arg),
                    static_cast<std::uint16_t>(bytes.size()), bytes.data());
        break;
    }
    // Checked after every operation, whatever its kind, so no reader or writer may step backwards.
    Check(pkt->Position >= before);
    Check(pkt->Position <= limit);
    Check(text.size() <= PKT_BUFFER_SIZE);
  }
  return 0;
}

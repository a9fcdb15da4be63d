/*
 * Scrambles and unscrambles peer message packets and builds the peer packets this client sends.
 * EncryptPeerPacket draws a check position and a text index from the random source, folds them
 * with the clear bytes 4 and 6 into a check word, XORs words with a key made from the area's
 * length and that word, then stores the word at the area's start; DecryptPeerPacket undoes the XOR
 * from offset 4 and verifies the fields. The message builders write the header, append a body and
 * scramble as version 8, so the check word fills the placeholder after the start byte.
 */
#include "icq/works/peer_packets.h"

#include <chrono>
#include <cstring>
#include <random>

namespace icq {

namespace {

// Its 256 characters, terminator excluded, become PEER_CHECK_TEXT; the assertion stops the build
// if the length changes.
constexpr char kCheckText[] =
    "As part of this software beta version Mirabilis is granting a limited access to the ICQ "
    "network, servers, directories, listings, information and databases (\"ICQ Services and "
    "Information\"). The ICQ Service and Information may databases (\"ICQ Services and In";
static_assert(sizeof(kCheckText) == 257, "the check text is 256 characters");

// Check text indices a check word may name.
constexpr std::uint32_t kCheckTextChoices = 220;
// The lowest position the check word may point at.
constexpr std::size_t kFirstCheckPosition = 10;
// Positions above this one are never chosen (10 + 245 - 1 = 254).
constexpr std::uint32_t kCheckPositionSpan = 245;

// Appended to the 27-byte header it makes the 40 bytes of PEER_ACK_SIZE.
constexpr std::uint8_t kAckBody[] = {0x00, 0x00,               // message flags
                                     0x01, 0x00, 0x00,         // empty text
                                     0x00, 0x00, 0x00, 0x00,   // text colour
                                     0xFF, 0xFF, 0xFF, 0x00};  // background colour

std::uint32_t LoadLE(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreLE(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The bytes P[4] and P[6] of the clear area, spread over a word.
std::uint32_t Pattern(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[4]) << 24 | static_cast<std::uint32_t>(p[6]) << 16 |
         static_cast<std::uint32_t>(p[4]) << 8 | p[6];
}

// XORs the words at offsets below (n + 3) / 4, from `first`. The bound
// compares a byte offset with a word count, so only about the first quarter
// of the area is scrambled; other clients do exactly this.
void XorWords(std::uint8_t* p, std::size_t n, std::size_t first, std::uint32_t key) {
  // Each word is XORed with the key plus the text byte at its own offset; n = 39 gives a bound of
  // 10, so the words at 0, 4 and 8 change.
  for (std::size_t i = first; i < (n + 3) / 4; i += 4)
    StoreLE(p + i, LoadLE(p + i) ^ (key + PEER_CHECK_TEXT[i % 256]));
}

// Above version 6 the start byte at offset 0 stays clear.
std::size_t ClearPrefix(std::uint8_t version) { return version > 6 ? 1 : 0; }

}  // namespace

const std::uint8_t PEER_CHECK_TEXT[256] = {
#define C(i) static_cast<std::uint8_t>(kCheckText[i])
#define C8(i) C(i), C(i + 1), C(i + 2), C(i + 3), C(i + 4), C(i + 5), C(i + 6), C(i + 7)
#define C64(i) \
  C8(i), C8(i + 8), C8(i + 16), C8(i + 24), C8(i + 32), C8(i + 40), C8(i + 48), C8(i + 56)
    C64(0), C64(64), C64(128), C64(192)
#undef C64
#undef C8
#undef C
};

std::uint32_t PeerRandom() {
  // Seeded once, on the first call, from the steady clock; later calls continue the same sequence.
  static std::mt19937 generator(static_cast<std::mt19937::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  return std::uniform_int_distribution<std::uint32_t>(0, 65534)(generator);
}

void EncryptPeerPacket(std::uint8_t* packet, std::size_t size, std::uint8_t version,
                       const TPeerRandom& random) {
  const std::size_t skip = ClearPrefix(version);
  if (size < skip) return;
  std::uint8_t* p = packet + skip;
  const std::size_t n = size - skip;
  // Ten bytes or fewer leave no room for a check position of 10 or more, so the packet stays as it
  // is.
  if (n <= kFirstCheckPosition) return;

  // Keeps the position inside the area and within one byte: n = 39 gives a span of 29, so m runs
  // from 10 to 38; from 255 bytes on it runs to 254.
  const std::uint32_t span = n < 255 ? static_cast<std::uint32_t>(n - 10) : kCheckPositionSpan;
  const std::uint32_t m = kFirstCheckPosition + random() % span;
  // Taken before scrambling, as the decoder compares it with the unscrambled byte.
  const std::uint32_t x1 = p[m] ^ 0xFFu;
  const std::uint32_t x2 = random() % kCheckTextChoices;
  const std::uint32_t x3 = PEER_CHECK_TEXT[x2] ^ 0xFFu;
  const std::uint32_t check = (m << 24 | x1 << 16 | x2 << 8 | x3) ^ Pattern(p);
  const std::uint32_t key = static_cast<std::uint32_t>(n) * PEER_KEY_MULTIPLIER + check;
  XorWords(p, n, 0, key);
  // Overwrites the first word, which XorWords scrambled too, so the check word goes out clear.
  StoreLE(p, check);
}

bool DecryptPeerPacket(std::uint8_t* packet, std::size_t size, std::uint8_t version) {
  const std::size_t skip = ClearPrefix(version);
  // Too short to hold the check word and the pattern bytes.
  if (size < skip + 8) return false;
  std::uint8_t* p = packet + skip;
  const std::size_t n = size - skip;

  const std::uint32_t check = LoadLE(p);
  const std::uint32_t key = static_cast<std::uint32_t>(n) * PEER_KEY_MULTIPLIER + check;
  // Starts at 4 because the first word is the clear check word; n and the check are the encoder's,
  // so the key matches.
  XorWords(p, n, 4, key);

  const std::uint32_t c = check ^ Pattern(p);
  const std::size_t m = c >> 24;
  // A position below 10 or outside the area is refused before p[m] is read.
  if (m < kFirstCheckPosition || m >= n) return false;
  if (((c >> 16) & 0xFF) != (p[m] ^ 0xFFu)) return false;
  const std::uint32_t x2 = (c >> 8) & 0xFF;
  // An index of 220 or more is not compared with the text.
  if (x2 < kCheckTextChoices && (c & 0xFF) != (PEER_CHECK_TEXT[x2] ^ 0xFFu)) return false;
  return true;
}

void BuildPeerInit(TPktBuffer& pkt, std::uint32_t cookie, std::uint32_t remote_uin,
                   std::uint32_t own_uin, std::uint16_t own_port, std::uint32_t external_ip,
                   std::uint32_t internal_ip, bool firewall) {
  ResetPkt(pkt);
  PutIntLE(pkt, PEER_START_INIT, 1);
  PutIntLE(pkt, PEER_PROTOCOL_VERSION, 2);
  // 43: the 48-byte packet less the start byte, the version word and this word.
  PutIntLE(pkt, PEER_INIT_SIZE - 5, 2);  // the bytes that follow
  PutIntLE(pkt, remote_uin, 4);
  PutIntLE(pkt, 0, 2);
  // The port fills a 4-byte LE field, here and again below; the cookie alone is written BE.
  PutIntLE(pkt, own_port, 4);
  PutIntLE(pkt, own_uin, 4);
  // Addresses are held in network order in memory, and go out so.
  PutBytes(pkt, &external_ip, 4);
  PutBytes(pkt, &internal_ip, 4);
  PutIntLE(pkt, firewall ? 2 : 4, 1);
  PutIntLE(pkt, own_port, 4);
  PutIntBE(pkt, cookie, 4);
  PutIntLE(pkt, 0x50, 4);
  PutIntLE(pkt, 3, 4);
  PutIntLE(pkt, 0, 4);
}

void BuildPeerInit2(TPktBuffer& pkt, bool incoming) {
  ResetPkt(pkt);
  PutIntLE(pkt, PEER_START_INIT2, 1);
  PutIntLE(pkt, 0x0A, 4);
  PutIntLE(pkt, 1, 4);
  // incoming sets this word and decides which of the two later words carries 0x00040001.
  PutIntLE(pkt, incoming ? 1 : 0, 4);
  PutIntLE(pkt, 0, 4);
  PutIntLE(pkt, 0, 4);
  PutIntLE(pkt, incoming ? 0x00040001 : 0, 4);
  PutIntLE(pkt, 0, 4);
  PutIntLE(pkt, incoming ? 0 : 0x00040001, 4);
}

void BuildPeerInitAck(TPktBuffer& pkt) {
  ResetPkt(pkt);
  PutIntLE(pkt, 1, 4);
}

void BuildPeerMsgHeader(TPktBuffer& pkt, std::uint16_t command, std::uint16_t msg_type,
                        std::uint16_t sequence, bool flag) {
  ResetPkt(pkt);
  PutIntLE(pkt, PEER_START_MESSAGE, 1);
  PutIntLE(pkt, 0, 4);  // check word, filled by EncryptPeerPacket
  PutIntLE(pkt, command, 2);
  PutIntLE(pkt, 0x000E, 2);
  PutIntLE(pkt, sequence, 2);
  for (int i = 0; i < 3; ++i) PutIntLE(pkt, 0, 4);
  PutIntLE(pkt, msg_type, 2);
  PutIntLE(pkt, flag ? 0 : 1, 2);
}

void BuildPeerAck(TPktBuffer& pkt, std::uint16_t sequence, const TPeerRandom& random) {
  BuildPeerMsgHeader(pkt, PEER_CMD_ACK, 1, sequence, true);
  PutBytes(pkt, kAckBody, sizeof kAckBody);
  // Scrambles the fixed 40 bytes as version 8: byte 0 stays clear and the check word fills the
  // placeholder at offset 1.
  EncryptPeerPacket(pkt.Data, PEER_ACK_SIZE, PEER_PROTOCOL_VERSION, random);
}

void BuildPeerAutoReply(TPktBuffer& pkt, std::string_view text, std::uint16_t msg_type,
                        std::uint16_t sequence, const TPeerRandom& random) {
  BuildPeerMsgHeader(pkt, PEER_CMD_ACK, msg_type, sequence, true);
  PutIntLE(pkt, 0, 2);  // message flags
  // An empty text writes only a zero count, with no terminator.
  PutZStrLE(pkt, text);
  // Position here is the full length of header, flags and text.
  EncryptPeerPacket(pkt.Data, pkt.Position, PEER_PROTOCOL_VERSION, random);
}

}  // namespace icq

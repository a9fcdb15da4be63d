#pragma once
// The ICQ peer protocol, version 8: scrambling of message packets with
// their check word, and the builders of the peer packets this client sends
// (the three handshake packets and the two message acknowledgements).
//
// Every constant here is fixed by the protocol: other clients scramble and
// check the same way. On the connection each packet is preceded by its
// 16-bit LE length; the builders write the packet without it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "icq/works/pkt_buffer.h"

namespace icq {

// The first 256 characters of the protocol's check text.
extern const std::uint8_t PEER_CHECK_TEXT[256];
inline constexpr std::uint32_t PEER_KEY_MULTIPLIER = 0x67657268;
// The peer protocol version this client speaks.
inline constexpr std::uint8_t PEER_PROTOCOL_VERSION = 8;

// Start bytes of peer packets.
inline constexpr std::uint8_t PEER_START_INIT = 0xFF;
inline constexpr std::uint8_t PEER_START_INIT2 = 0x03;
inline constexpr std::uint8_t PEER_START_MESSAGE = 0x02;

// Commands of message packets.
inline constexpr std::uint16_t PEER_CMD_MESSAGE = 0x07EE;
inline constexpr std::uint16_t PEER_CMD_ACK = 0x07DA;
inline constexpr std::uint16_t PEER_CMD_CANCEL = 0x07D0;

// Sizes of the packets built here.
inline constexpr std::uint16_t PEER_INIT_SIZE = 48;
inline constexpr std::uint16_t PEER_INIT2_SIZE = 33;
inline constexpr std::uint16_t PEER_INIT_ACK_SIZE = 4;
inline constexpr std::uint16_t PEER_MSG_HEADER_SIZE = 27;
inline constexpr std::uint16_t PEER_ACK_SIZE = 40;

// A random integer from 0 to 65534; a fresh one each call.
using TPeerRandom = std::function<std::uint32_t()>;
// The default source: the process-wide generator (main thread).
std::uint32_t PeerRandom();

// Scrambles `size` bytes in place and stores the check word. Above version
// 6 the first byte stays clear; the scrambled area must exceed 10 bytes
// (smaller packets are left as they are).
void EncryptPeerPacket(std::uint8_t* packet, std::size_t size, std::uint8_t version,
                       const TPeerRandom& random = PeerRandom);
// Unscrambles in place whatever the outcome; true when the check word
// verifies.
bool DecryptPeerPacket(std::uint8_t* packet, std::size_t size, std::uint8_t version);

// Each resets the buffer, writes one packet and leaves Position at its size.
void BuildPeerInit(TPktBuffer& pkt, std::uint32_t cookie, std::uint32_t remote_uin,
                   std::uint32_t own_uin, std::uint16_t own_port, std::uint32_t external_ip,
                   std::uint32_t internal_ip, bool firewall);
void BuildPeerInit2(TPktBuffer& pkt, bool incoming);
void BuildPeerInitAck(TPktBuffer& pkt);
// The 27-byte message header; status 00 00 when `flag` is true, 01 00 otherwise.
void BuildPeerMsgHeader(TPktBuffer& pkt, std::uint16_t command, std::uint16_t msg_type,
                        std::uint16_t sequence, bool flag);
// A complete, scrambled acknowledgement without text (40 bytes).
void BuildPeerAck(TPktBuffer& pkt, std::uint16_t sequence, const TPeerRandom& random = PeerRandom);
// A complete, scrambled acknowledgement carrying `text` (the away message).
void BuildPeerAutoReply(TPktBuffer& pkt, std::string_view text, std::uint16_t msg_type,
                        std::uint16_t sequence, const TPeerRandom& random = PeerRandom);

}  // namespace icq

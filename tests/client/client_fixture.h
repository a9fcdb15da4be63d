/*
 * Builds server frames as raw bytes and provides ClientTest: a real TICQClient whose connection is
 * a RecordingNet. Bytes passed to net->Feed go through the client's FLAP reassembly, and the net
 * records connects, targets, disconnects and every sent frame. Each event handler is turned into a
 * string in events, after checking that the sender is the client. Kind and SeqHex turn sent frames
 * into short strings that expectations can compare. LogIn replays the minimal frames needed to
 * reach OnLogin, so tests can start from a logged-in client. The client owns the RecordingNet, so
 * net is valid only while client exists.
 */
#pragma once
// A component wired to a recording server connection: frames go in
// through the real FLAP reassembly, sent packets and events are recorded.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "icq/client/icq_client.h"
#include "support/hex.h"
#include "support/recording_net.h"

namespace client_test {

using testsupport::Bytes;
using testsupport::Hex;
using testsupport::UnhexBytes;

using testsupport::RecordingNet;

// A FLAP frame from the server: marker, channel, sequence, length, data.
inline Bytes Flap(std::uint8_t channel, const Bytes& data, std::uint16_t seq = 0x0101) {
  // The header is 6 bytes: marker 0x2A, channel, the sequence number big-endian, then the data
  // length big-endian. For example, Flap(1, 00 00 00 01) with seq 0x0A0B gives 2A 01 0A 0B 00 04
  // 00 00 00 01.
  Bytes out;
  out.reserve(6 + data.size());
  for (std::uint8_t b :
       {std::uint8_t{0x2A}, channel, static_cast<std::uint8_t>(seq >> 8),
        static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(data.size() >> 8),
        static_cast<std::uint8_t>(data.size())})
    out.push_back(b);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A channel-2 frame: SNAC header (flags 0, request id 0) and body hex.
inline Bytes Snac(std::uint16_t family, std::uint16_t subtype, const std::string& body = "") {
  // The 10-byte SNAC header holds the family and subtype big-endian, then two flag bytes and four
  // request-id bytes, all zero. Snac(1, 3) therefore carries the data 00 01 00 03 followed by six
  // zeros.
  Bytes data = {static_cast<std::uint8_t>(family >> 8),
                static_cast<std::uint8_t>(family),
                static_cast<std::uint8_t>(subtype >> 8),
                static_cast<std::uint8_t>(subtype),
                0,
                0,
                0,
                0,
                0,
                0};
  Bytes b = UnhexBytes(body);
  data.insert(data.end(), b.begin(), b.end());
  return Flap(2, data);
}

// "1" for a channel-1 frame, "4" for channel 4, "0001/0017" for a SNAC.
inline std::string Kind(const Bytes& frame) {
  // A frame shorter than 6 bytes has no complete FLAP header. A channel-2 frame needs 16 bytes (6
  // FLAP + 10 SNAC) before the family at offsets 6-7 and the subtype at offsets 8-9 can be read;
  // shorter ones fall back to the channel number.
  if (frame.size() < 6) return "short";
  if (frame[1] != 2 || frame.size() < 16) return std::to_string(frame[1]);
  // 16 bytes holds the longest result, FFFF/FFFF, plus its terminating zero.
  char text[16];
  std::snprintf(text, sizeof(text), "%04X/%04X", (frame[6] << 8) | frame[7],
                (frame[8] << 8) | frame[9]);
  return text;
}

// The sequence number as hex, for expected frames.
inline std::string SeqHex(std::uint16_t seq) {
  char text[8];
  // Gives the form that is spliced after "2A 0N " in expected frames; for example, 0x0101 becomes
  // "01 01".
  std::snprintf(text, sizeof(text), "%02X %02X", seq >> 8, seq & 0xFF);
  return text;
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    // The raw pointer is kept before ownership moves into the client, so tests can inspect and
    // feed the connection afterwards.
    auto owned = std::make_unique<RecordingNet>();
    net = owned.get();
    client = std::make_unique<icq::TICQClient>(std::move(owned));
    // UIN 1234 and password "abc" appear, encoded, in the login frames that tests compare byte for
    // byte.
    client->UIN = 1234;
    client->Password = "abc";
    client->OnLogin = [this](icq::TObject* s) { Record(s, "login"); };
    client->OnLogOff = [this](icq::TObject* s) { Record(s, "logoff"); };
    client->OnConnectionFailed = [this](icq::TObject* s) { Record(s, "failed"); };
    client->OnError = [this](icq::TObject* s, icq::TErrorType t, const std::string& m) {
      Record(s, "error " + std::to_string(static_cast<int>(t)) + " " + m);
    };
    client->OnUserOffline = [this](icq::TObject* s, const std::string& uin) {
      Record(s, "offline " + uin);
    };
    client->OnNewUINRefused = [this](icq::TObject* s) { Record(s, "refused"); };
  }

  void Record(icq::TObject* sender, const std::string& what) {
    // The event text is streamed into the failure message, so a wrong sender shows which event it
    // came with.
    EXPECT_EQ(sender, static_cast<icq::TObject*>(client.get())) << what;
    events.push_back(what);
  }

  // Starting at index from lets a test check only the frames sent after a mark it took earlier.
  std::vector<std::string> SentKinds(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < net->sent.size(); ++i) out.push_back(Kind(net->sent[i]));
    return out;
  }

  // Builds the same string that the OnError handler records. The message comes from the English
  // table, which matches the default error language.
  static std::string ErrorEvent(icq::TErrorType type, std::uint32_t id) {
    return "error " + std::to_string(static_cast<int>(type)) + " " +
           icq::ICQLanguageText(icq::LANG_EN, id);
  }

  // Drives the login to OnLogin: hello, redirect, hello, the SNAC exchange.
  void LogIn(std::uint32_t status = 0) {
    client->Login(status);
    net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
    net->Feed(
        Flap(4, UnhexBytes("00 01 00 04 31 32 33 34  00 05 00 0E 31 32 37 2E 30 2E 30 2E 31 3A "
                           "35 31 39 31  00 06 00 03 C1 C2 C3")));
    net->Feed(Flap(1, UnhexBytes("00 00 00 01")));
    net->Feed(Snac(0x0001, 0x0003));
    net->Feed(Snac(0x0001, 0x0018));
    net->Feed(Snac(0x0001, 0x0007));
    net->Feed(Snac(0x0009, 0x0003));
  }

  RecordingNet* net = nullptr;
  std::unique_ptr<icq::TICQClient> client;
  std::vector<std::string> events;
};

}  // namespace client_test

// Incoming messages, SNAC 4/7: plain text on message channel 1, advanced
// messages on channel 2 (answered with an acknowledgement, SNAC 4/0x0B) and
// typed messages on channel 4.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "icq/client/icq_client.h"
#include "icq/client/message_text.h"
#include "icq/client/pkt_read.h"
#include "icq/works/session_packets.h"
#include "icq/works/text_convert.h"

namespace icq {

namespace {

constexpr std::uint16_t kMsgChannelPlain = 1;
constexpr std::uint16_t kMsgChannelAdvanced = 2;
constexpr std::uint16_t kMsgChannelTyped = 4;

// Channel 1: TLV 2 carries the text fragments.
constexpr std::uint16_t kTlvMessageData = 0x0002;

// Channel 2: the rendezvous block and the TLVs inside it.
constexpr std::uint16_t kTlvRendezvous = 0x0005;
constexpr std::uint16_t kTlvExtensionData = 0x2711;
constexpr std::uint16_t kTlvRequestFlag = 0x000F;
constexpr int kMaxOuterTlvs = 6;
constexpr int kMaxInnerTlvs = 6;
// Rendezvous cookie (8) and capability (16) after the request type.
constexpr std::size_t kRendezvousSkip = 24;

// The extension header at the start of TLV 2711; its first 47 bytes go
// back unchanged in the acknowledgement.
constexpr std::size_t kExtHeaderCopy = 47;
constexpr std::uint8_t kExtHeaderMarker = 0x1B;

// Message types (the low byte of the type word) and the flags value of an
// away-message exchange.
constexpr std::uint8_t MTYPE_PLAIN = 0x01;
constexpr std::uint8_t MTYPE_FILEREQ = 0x03;
constexpr std::uint8_t MTYPE_URL = 0x04;
constexpr std::uint8_t MTYPE_PLUGIN = 0x1A;
// After a plain text: its colours (foreground, background), then a
// dword-counted capability; this one says the text is UTF-8.
constexpr std::size_t kTextColours = 8;
constexpr std::string_view kCapUtf8Text = "{0946134E-4C7F-11D1-8222-444553540000}";
constexpr std::uint8_t kAwayTypeBits = 0xE0;
constexpr std::uint8_t kAwayFlags = 0x03;
bool IsAwayType(std::uint8_t type) { return (type & kAwayTypeBits) == kAwayTypeBits; }

// Channel 4 type words (type in the low byte, flags in the high byte).
constexpr std::uint16_t kTypeWordPlain = 0x0001;
constexpr std::uint16_t kTypeWordUrl = 0x0004;
constexpr std::uint16_t kTypeWordWebPager = 0x000D;
constexpr std::uint16_t kTypeWordPlugin = 0x001A;
constexpr int kMaxTypedScanAttempts = 5;
constexpr std::uint8_t kTypedBlockMarker = 0x05;
constexpr std::size_t kTypedBlockMarkerSkip = 40;

// Acknowledgement SNAC 4/0x0B.
constexpr std::uint16_t kFamilyIcbm = 0x0004;
constexpr std::uint16_t kSubAck = 0x000B;
constexpr std::uint16_t kAckReason = 0x0003;
constexpr std::size_t kCookieAndChannel = 10;
// An empty zero-terminated text, then 00 00 00 00 and FF FF FF 00.
constexpr std::uint8_t kAckTail[11] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0xFF, 0xFF, 0xFF, 0x00};

// Plug-in data: bytes skipped after the message text and after the name.
constexpr std::size_t kPluginHeadSkip = 20;
constexpr std::size_t kPluginDataSkip = 19;
// A web-page plug-in's address is cut to this many characters.
constexpr std::size_t kMaxPluginUrl = 255;
// SMS plug-in: bytes skipped between the name and the XML length.
constexpr std::size_t kSmsSkip = 7;
constexpr std::string_view kSmsPluginName = "ICQSMS";

// Plug-in captions in English and in Russian (Windows-1251 bytes), in the
// order they are tested: the contact request before the contact list.
enum class TPlugin { kFile, kContactRequest, kContacts, kWebPage, kOther };
struct TPluginCaption {
  TPlugin Kind;
  std::string_view English;
  std::string_view Russian;
};
constexpr TPluginCaption kPluginCaptions[] = {
    {TPlugin::kFile, "File", "\xD4\xE0\xE9\xEB"},
    {TPlugin::kContactRequest, "Request For Contacts",
     "\xC7\xE0\xEF\xF0\xEE\xF1\x20\xCA\xEE\xED\xF2\xE0\xEA\xF2\xEE\xE2"},
    {TPlugin::kContacts, "Contacts", "\xCA\xEE\xED\xF2\xE0\xEA\xF2\xFB"},
    {TPlugin::kWebPage, "Web Page Address (URL)",
     "\xCF\xEE\xF1\xEB\xE0\xF2\xFC\x20\xD1\xF1\xFB\xEB\xEA\xF3\x20\xED\xE0\x20\xE2\xE5\xE1\x2D"
     "\xF1\xF2\xF0\xE0\xED\xE8\xF6\xF3"},
};

TPlugin ClassifyPlugin(const std::string& name) {
  for (const TPluginCaption& caption : kPluginCaptions) {
    if (name.find(caption.English) != std::string::npos ||
        name.find(caption.Russian) != std::string::npos)
      return caption.Kind;
  }
  return TPlugin::kOther;
}

// Copies `count` bytes from the cursor without moving it; bytes beyond the
// buffer come out as zeros.
void PeekBytes(const TPktBuffer& pkt, std::uint8_t* out, std::size_t count) {
  std::memset(out, 0, count);
  const std::size_t at = pkt.Position;
  if (at >= PKT_BUFFER_SIZE) return;
  const std::size_t n = std::min(count, PKT_BUFFER_SIZE - at);
  std::memcpy(out, pkt.Data + at, n);
}

// A channel-2 message as the acknowledgement needs it.
struct TAdvancedMsg {
  std::uint8_t CookieAndChannel[kCookieAndChannel] = {};
  std::string Sender;
  std::uint8_t ExtHeader[kExtHeaderCopy] = {};
  std::uint8_t Type = 0;
  bool RequestFlag = false;
};

}  // namespace

void TICQClient::HandleIncomingMessage(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  std::uint8_t cookie_and_channel[kCookieAndChannel];
  PeekBytes(Pkt, cookie_and_channel, kCookieAndChannel);
  const std::uint32_t cookie = ReadIntBE(Pkt, 4);
  const auto id = static_cast<std::uint16_t>(ReadIntBE(Pkt, 2));
  SkipBytes(Pkt, 2);
  switch (ReadIntBE(Pkt, 2)) {
    case kMsgChannelPlain:
      HandlePlainMessage(Pkt);
      break;
    case kMsgChannelAdvanced:
      HandleAdvancedMessage(Pkt, cookie, id, cookie_and_channel);
      break;
    case kMsgChannelTyped:
      HandleTypedMessage(Pkt);
      break;
    default:
      break;
  }
}

void TICQClient::HandlePlainMessage(TPktBuffer& Pkt) {
  std::string sender;
  ReadStr8(Pkt, sender);
  SkipBytes(Pkt, 2);  // warning level
  const std::uint32_t count = ReadIntBE(Pkt, 2);
  std::uint16_t type;
  for (std::uint32_t i = 0; i < count; ++i) SkipTLV(Pkt, type);
  if (ReadIntBE(Pkt, 2) != kTlvMessageData) return;
  // Everything below is read inside TLV 2: a length that overshoots must
  // not pull the next TLV into the message.
  const std::uint32_t tlv_length = ReadIntBE(Pkt, 2);
  TPktBuffer tlv;
  const std::size_t end = ScopeTLV(Pkt, tlv_length, tlv);
  SkipBytes(tlv, 2);                  // first fragment id and version
  SkipBytes(tlv, ReadIntBE(tlv, 2));  // capabilities
  SkipBytes(tlv, 2);                  // second fragment id and version
  const auto length = static_cast<std::int32_t>(ReadIntBE(tlv, 2));
  const std::uint32_t charset = ReadIntBE(tlv, 2);
  ReadIntBE(tlv, 2);  // character subset
  std::string text;
  ReadCharsWithin(tlv, length - 4, end, text);

  // Sets 0 and 3 are the ANSI bytes as they are; 2 is UTF-16BE, unless the
  // byte count is odd, which UTF-16 cannot be; every other set is UTF-8.
  if (charset == MSG_CHARSET_UCS2 && text.size() % 2 == 0)
    text = Utf16BeToAnsi(text);
  else if (charset != MSG_CHARSET_ASCII && charset != MSG_CHARSET_LOCAL)
    text = Utf8ToAnsi(text);
  if (ConvertToPlaintext) text = RtfToPlain(text);
  if (!text.empty() && OnMessageRecv) OnMessageRecv(this, text, sender);
}

void TICQClient::HandleAdvancedMessage(TPktBuffer& Pkt, std::uint32_t Cookie, std::uint16_t ID,
                                       const std::uint8_t* CookieAndChannel) {
  TAdvancedMsg msg;
  std::memcpy(msg.CookieAndChannel, CookieAndChannel, kCookieAndChannel);
  ReadStr8(Pkt, msg.Sender);
  SkipBytes(Pkt, 4);  // warning level and TLV count

  // Outer scan for the rendezvous block, inner scan inside it for the
  // extension data. When the inner scan gives up, the outer one goes on
  // from wherever it stopped, at most from the block's end. Each block is
  // read on its own, so no length inside it reaches past its end.
  TPktBuffer ext;
  std::size_t ext_end = 0;
  bool found = false;
  for (int outer = 0; outer < kMaxOuterTlvs && !found; ++outer) {
    if (ReadIntBE(Pkt, 2) != kTlvRendezvous) {
      SkipBytes(Pkt, ReadIntBE(Pkt, 2));
      continue;
    }
    const std::uint32_t block_length = ReadIntBE(Pkt, 2);
    TPktBuffer block;
    const std::size_t block_end = ScopeTLV(Pkt, block_length, block);
    if (ReadIntBE(block, 2) != 0) return;  // a cancel or an accept
    SkipBytes(block, kRendezvousSkip);
    for (int inner = 0; inner < kMaxInnerTlvs; ++inner) {
      const std::uint32_t type = ReadIntBE(block, 2);
      const std::uint32_t length = ReadIntBE(block, 2);
      if (type == kTlvExtensionData) {
        ext_end = ScopeTLV(block, length, ext);
        found = true;
        break;
      }
      // The other values (addresses, port, acknowledgement type) are not
      // needed: each is stepped over by its own length.
      if (type == kTlvRequestFlag) msg.RequestFlag = true;
      SkipBytes(block, length);
    }
    Pkt.Position = static_cast<std::uint16_t>(std::min<std::size_t>(block.Position, block_end));
  }
  if (!found) return;

  PeekBytes(ext, msg.ExtHeader, kExtHeaderCopy);
  if (ReadIntBE(ext, 1) != kExtHeaderMarker) return;
  SkipBytes(ext, 26);
  const auto seq = static_cast<std::uint16_t>(ReadIntBE(ext, 2));
  SkipBytes(ext, 16);
  msg.Type = static_cast<std::uint8_t>(ReadIntBE(ext, 1));
  const auto flags = static_cast<std::uint8_t>(ReadIntBE(ext, 1));
  SkipBytes(ext, 4);  // status and priority

  std::string text;
  if (IsAwayType(msg.Type) && flags == kAwayFlags) {
    // Without the request flag this is the answer to our own request.
    if (!msg.RequestFlag) {
      ReadZStrLEWithin(ext, ext_end, text);
      if (OnAutoMsgResponse) OnAutoMsgResponse(this, msg.Sender, ID, msg.Type, text);
    }
    SendAdvancedMsgAck(msg.CookieAndChannel, msg.Sender, msg.ExtHeader,
                       msg.RequestFlag && IsAwayType(msg.Type));
    return;
  }

  TFTRequestRec request;
  request.RequestKind = 1;
  request.MsgCookie = Cookie;
  request.MsgID = ID;
  request.UIN = UINFromText(msg.Sender);
  request.MsgSeq = seq;

  if (msg.Type == MTYPE_FILEREQ) {
    ReadZStrLEWithin(ext, ext_end, request.Description);
    SkipBytes(ext, 4);
    ReadZStrLEWithin(ext, ext_end, request.FileName);
    request.FileSize = ReadIntLE(ext, 4);
    if (OnFTRequest) OnFTRequest(this, request);
    return;  // file requests are not acknowledged
  }

  const bool away_tail = msg.RequestFlag && IsAwayType(msg.Type);
  if (msg.Type == MTYPE_PLUGIN) {
    ReadZStrLEWithin(ext, ext_end, text);  // not used
    SkipBytes(ext, kPluginHeadSkip);
    std::string name;
    ReadStr32LEWithin(ext, ext_end, name);
    const TPlugin plugin = ClassifyPlugin(name);
    if (plugin != TPlugin::kOther) SkipBytes(ext, kPluginDataSkip);
    switch (plugin) {
      case TPlugin::kFile:
        ReadStr32LEWithin(ext, ext_end, request.Description);
        request.Port = static_cast<std::uint16_t>(ReadIntBE(ext, 2));
        ReadIntBE(ext, 2);
        ReadStr16Within(ext, ext_end, request.FileName);
        request.FileSize = ReadIntBE(ext, 4);
        if (OnFTRequest) OnFTRequest(this, request);
        return;  // file requests are not acknowledged
      case TPlugin::kContactRequest: {
        std::string reason;
        ReadStr32LEWithin(ext, ext_end, reason);
        if (OnContactListRequest) OnContactListRequest(this, msg.Sender, reason);
        break;
      }
      case TPlugin::kContacts: {
        std::string pairs;
        ReadStr32LEWithin(ext, ext_end, pairs);
        TStringList contacts;
        SplitFEPairs(pairs, contacts);
        if (OnContactListRecv) OnContactListRecv(this, msg.Sender, std::move(contacts));
        break;
      }
      case TPlugin::kWebPage: {
        std::string page;
        ReadStr32LEWithin(ext, ext_end, page);
        const auto sep = page.find('\xFE');
        if (sep != std::string::npos) {
          const std::string description = page.substr(0, sep);
          const std::string url = page.substr(sep + 1, kMaxPluginUrl);
          if (OnURLRecv) OnURLRecv(this, description, url, msg.Sender);
        }
        break;
      }
      case TPlugin::kOther:
        break;
    }
    SendAdvancedMsgAck(msg.CookieAndChannel, msg.Sender, msg.ExtHeader, away_tail);
    return;
  }

  // Every other type, away types with other flags included: acknowledged
  // first, reported after.
  ReadZStrLEWithin(ext, ext_end, text);
  bool utf8 = false;
  if (msg.Type == MTYPE_PLAIN) {
    SkipBytes(ext, kTextColours);
    std::string capability;
    ReadStr32LEWithin(ext, ext_end, capability);
    utf8 = capability == kCapUtf8Text;
  }
  SendAdvancedMsgAck(msg.CookieAndChannel, msg.Sender, msg.ExtHeader, away_tail);
  if (text.empty()) return;
  if (msg.Type == MTYPE_PLAIN) {
    if (utf8) text = Utf8ToAnsi(text);
    if (ConvertToPlaintext) text = RtfToPlain(text);
    if (OnMessageRecv) OnMessageRecv(this, text, msg.Sender);
  } else if (msg.Type == MTYPE_URL) {
    std::string description, url;
    SplitUrl(text, description, url);
    if (OnURLRecv) OnURLRecv(this, description, url, msg.Sender);
  }
}

void TICQClient::SendAdvancedMsgAck(const std::uint8_t* CookieAndChannel, const std::string& UIN,
                                    const std::uint8_t* ExtHeader, bool AwayTail) {
  TPktBuffer pkt;
  PutFlapHeader(pkt, 2, FlapSeq_);
  PutSnacHeader(pkt, kFamilyIcbm, kSubAck, 0, 0);
  PutBytes(pkt, CookieAndChannel, kCookieAndChannel);
  PutStr8(pkt, UIN);
  PutIntBE(pkt, kAckReason, 2);
  PutBytes(pkt, ExtHeader, kExtHeaderCopy);
  PutIntBE(pkt, 0, 4);  // status and priority
  if (AwayTail)
    PutZStrLE(pkt, AutoAwayMessage);
  else
    PutBytes(pkt, kAckTail, sizeof kAckTail);
  FinishFlap(pkt);
  SendPkt(pkt);
}

void TICQClient::HandleTypedMessage(TPktBuffer& Pkt) {
  std::string sender;
  ReadStr8(Pkt, sender);

  // The message block follows either a 05 byte and 40 more bytes, or the
  // TLV type 0005 and its length; anything else is a counted run to skip.
  bool found = false;
  for (int attempt = 0; attempt < kMaxTypedScanAttempts; ++attempt) {
    const std::uint32_t b = ReadIntBE(Pkt, 1);
    if (b == kTypedBlockMarker) {
      SkipBytes(Pkt, kTypedBlockMarkerSkip);
      found = true;
      break;
    }
    const std::uint32_t c = ReadIntBE(Pkt, 1);
    if (b == 0 && c == kTlvRendezvous) {
      SkipBytes(Pkt, 2);
      found = true;
      break;
    }
    SkipBytes(Pkt, ReadIntBE(Pkt, 2));
  }
  if (!found) return;

  ReadIntLE(Pkt, 4);  // sender UIN, already known
  const std::uint32_t type_word = ReadIntLE(Pkt, 2);
  std::string text;
  ReadZStrLE(Pkt, text);

  if (type_word == kTypeWordPlugin) {
    SkipBytes(Pkt, kPluginHeadSkip);
    std::string name;
    ReadStr32LE(Pkt, name);
    if (name.find(kSmsPluginName) == std::string::npos) return;
    SkipBytes(Pkt, kSmsSkip);
    const auto length = static_cast<std::int32_t>(ReadIntLE(Pkt, 4));
    std::string xml;
    ReadChars(Pkt, length, xml);
    const std::string source = XmlTagValue("source", xml);
    const std::string sms_sender = XmlTagValue("sender", xml);
    const std::string sms_text = Utf8ToAnsi(XmlTagValue("text", xml));
    const std::string time = XmlTagValue("time", xml);
    if (OnSMSReply) OnSMSReply(this, source, sms_sender, time, sms_text);
    return;
  }
  if (text.empty()) return;
  switch (type_word) {
    case kTypeWordPlain:
      if (ConvertToPlaintext) text = RtfToPlain(text);
      if (OnMessageRecv) OnMessageRecv(this, text, sender);
      break;
    case kTypeWordUrl: {
      std::string description, url;
      SplitUrl(text, description, url);
      if (OnURLRecv) OnURLRecv(this, description, url, sender);
      break;
    }
    case kTypeWordWebPager: {
      std::string psender, pemail, pip, msg;
      SplitWebPager(text, psender, pemail, pip, msg);
      if (OnWPagerRecv) OnWPagerRecv(this, psender, pemail, pip, msg);
      break;
    }
    default:
      break;
  }
}

}  // namespace icq

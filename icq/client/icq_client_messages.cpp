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

// Common head: the cookie's first four bytes, the message ID, the last two
// cookie bytes, then the message channel.
constexpr std::size_t kCookieTail = 2;
constexpr std::size_t kWarningLevel = 2;
constexpr std::size_t kTlvCountSize = 2;

// Channel 1, inside TLV_MESSAGE_DATA: two fragment headers (id and version)
// around the capabilities, then the text fragment's length, character set
// and subset ahead of the text.
constexpr std::size_t kFragmentHeader = 2;
constexpr std::int32_t kTextFragmentHead = 4;

// Channel 2: the rendezvous block and the TLVs inside it.
constexpr std::uint16_t kTlvRendezvous = 0x0005;
constexpr std::uint16_t kTlvExtensionData = 0x2711;
constexpr std::uint16_t kTlvRequestFlag = 0x000F;
constexpr int kMaxOuterTlvs = 6;
constexpr int kMaxInnerTlvs = 6;
// Request type 0 asks; anything else cancels or accepts.
constexpr std::uint32_t kRendezvousRequest = 0;
// Rendezvous cookie (8) and capability (16) after the request type.
constexpr std::size_t kRendezvousSkip = 24;

// The extension header at the start of TLV 2711; its first 47 bytes go
// back unchanged in the acknowledgement. After its marker: 26 bytes, the
// sequence number, 16 bytes, the message type and flags; then the status
// and priority.
constexpr std::size_t kExtHeaderCopy = 47;
constexpr std::uint8_t kExtHeaderMarker = 0x1B;
constexpr std::size_t kExtBeforeSeq = 26;
constexpr std::size_t kExtBeforeType = 16;
constexpr std::size_t kStatusAndPriority = 4;

// A classic file request: 4 bytes between the description and the name.
constexpr std::size_t kFileRequestGap = 4;

// After a plain text: its colours (foreground, background), then a
// dword-counted capability (CAP_UTF8_TEXT says the text is UTF-8).
constexpr std::size_t kTextColours = 8;
// The flags value of an away-message exchange.
constexpr std::uint8_t kAwayFlags = 0x03;

// Channel 4: the message block follows either a 05 byte and 40 more
// bytes, or TLV type 0005 and its length.
constexpr int kMaxTypedScanAttempts = 5;
constexpr std::uint8_t kTypedBlockMarker = 0x05;
constexpr std::size_t kTypedBlockMarkerSkip = 40;
constexpr std::size_t kTlvLengthSize = 2;

// Acknowledgement SNAC 4/0x0B.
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

// Outer scan for the rendezvous block, inner scan inside it for the
// extension data, which `ext` gets on its own (ending at `extEnd`). When
// the inner scan gives up, the outer one goes on from wherever it stopped,
// at most from the block's end. Each block is read on its own, so no length
// inside it reaches past its end. False when there is no extension data or
// the block is no request.
bool FindExtensionData(TPktBuffer& pkt, TPktBuffer& ext, std::size_t& ext_end, bool& request_flag) {
  for (int outer = 0; outer < kMaxOuterTlvs; ++outer) {
    if (ReadIntBE(pkt, 2) != kTlvRendezvous) {
      SkipBytes(pkt, ReadIntBE(pkt, 2));
      continue;
    }
    const std::uint32_t block_length = ReadIntBE(pkt, 2);
    TPktBuffer block;
    const std::size_t block_end = ScopeTLV(pkt, block_length, block);
    if (ReadIntBE(block, 2) != kRendezvousRequest) return false;
    SkipBytes(block, kRendezvousSkip);
    for (int inner = 0; inner < kMaxInnerTlvs; ++inner) {
      const std::uint32_t type = ReadIntBE(block, 2);
      const std::uint32_t length = ReadIntBE(block, 2);
      if (type == kTlvExtensionData) {
        ext_end = ScopeTLV(block, length, ext);
        return true;
      }
      // The other values (addresses, port, acknowledgement type) are not
      // needed: each is stepped over by its own length.
      if (type == kTlvRequestFlag) request_flag = true;
      SkipBytes(block, length);
    }
    pkt.Position = static_cast<std::uint16_t>(std::min<std::size_t>(block.Position, block_end));
  }
  return false;
}

// Channel 4: moves to the message block. False after five failed tries.
bool FindTypedBlock(TPktBuffer& pkt) {
  for (int attempt = 0; attempt < kMaxTypedScanAttempts; ++attempt) {
    const std::uint32_t b = ReadIntBE(pkt, 1);
    if (b == kTypedBlockMarker) {
      SkipBytes(pkt, kTypedBlockMarkerSkip);
      return true;
    }
    const std::uint32_t c = ReadIntBE(pkt, 1);
    if ((b << 8 | c) == kTlvRendezvous) {
      SkipBytes(pkt, kTlvLengthSize);
      return true;
    }
    // Anything else is a counted run to step over.
    SkipBytes(pkt, ReadIntBE(pkt, 2));
  }
  return false;
}

}  // namespace

// A channel-2 message: what the acknowledgement sends back and what the
// body is read with.
struct TAdvancedMsg {
  std::uint8_t CookieAndChannel[kCookieAndChannel] = {};
  std::uint32_t Cookie = 0;
  std::uint16_t ID = 0;
  std::string Sender;
  // The extension data, seen on its own, ending at ExtEnd.
  TPktBuffer Ext;
  std::size_t ExtEnd = 0;
  std::uint8_t ExtHeader[kExtHeaderCopy] = {};
  std::uint16_t Seq = 0;
  std::uint8_t Type = 0;
  std::uint8_t Flags = 0;
  bool RequestFlag = false;
};

namespace {

// Reads the extension header; false when its marker is wrong.
bool ReadExtensionHeader(TAdvancedMsg& msg) {
  TPktBuffer& ext = msg.Ext;
  PeekBytes(ext, msg.ExtHeader, kExtHeaderCopy);
  if (ReadIntBE(ext, 1) != kExtHeaderMarker) return false;
  SkipBytes(ext, kExtBeforeSeq);
  msg.Seq = static_cast<std::uint16_t>(ReadIntBE(ext, 2));
  SkipBytes(ext, kExtBeforeType);
  msg.Type = static_cast<std::uint8_t>(ReadIntBE(ext, 1));
  msg.Flags = static_cast<std::uint8_t>(ReadIntBE(ext, 1));
  SkipBytes(ext, kStatusAndPriority);
  return true;
}

// A file request that came through the server, as far as the head says.
TFTRequestRec ServerFileRequest(const TAdvancedMsg& msg) {
  TFTRequestRec request;
  request.RequestKind = 1;
  request.MsgCookie = msg.Cookie;
  request.MsgID = msg.ID;
  request.UIN = UINFromText(msg.Sender);
  request.MsgSeq = msg.Seq;
  return request;
}

}  // namespace

void TICQClient::HandleIncomingMessage(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  std::uint8_t cookie_and_channel[kCookieAndChannel];
  PeekBytes(Pkt, cookie_and_channel, kCookieAndChannel);
  const std::uint32_t cookie = ReadIntBE(Pkt, 4);
  const auto id = static_cast<std::uint16_t>(ReadIntBE(Pkt, 2));
  SkipBytes(Pkt, kCookieTail);
  switch (ReadIntBE(Pkt, 2)) {
    case MSG_CHANNEL_PLAIN:
      HandlePlainMessage(Pkt);
      break;
    case MSG_CHANNEL_ADVANCED:
      HandleAdvancedMessage(Pkt, cookie, id, cookie_and_channel);
      break;
    case MSG_CHANNEL_TYPED:
      HandleTypedMessage(Pkt);
      break;
    default:
      break;
  }
}

std::string TICQClient::ReceivedText(std::string Text, bool FromUtf8) const {
  if (FromUtf8) Text = Utf8ToAnsi(Text);
  if (ConvertToPlaintext) Text = RtfToPlain(Text);
  return Text;
}

void TICQClient::ReportMessage(std::string Text, bool FromUtf8, const std::string& Sender,
                               bool ReportEmpty) {
  Text = ReceivedText(std::move(Text), FromUtf8);
  if ((ReportEmpty || !Text.empty()) && OnMessageRecv) OnMessageRecv(this, Text, Sender);
}

void TICQClient::ReportUrl(const std::string& Text, const std::string& Sender) {
  std::string description, url;
  SplitUrl(Text, description, url);
  if (OnURLRecv) OnURLRecv(this, description, url, Sender);
}

void TICQClient::HandlePlainMessage(TPktBuffer& Pkt) {
  std::string sender;
  ReadStr8(Pkt, sender);
  SkipBytes(Pkt, kWarningLevel);
  const std::uint32_t count = ReadIntBE(Pkt, 2);
  std::uint16_t type;
  for (std::uint32_t i = 0; i < count; ++i) SkipTLV(Pkt, type);
  if (ReadIntBE(Pkt, 2) != TLV_MESSAGE_DATA) return;
  // Everything below is read inside TLV 2: a length that overshoots must
  // not pull the next TLV into the message.
  const std::uint32_t tlv_length = ReadIntBE(Pkt, 2);
  TPooledPkt pooled;
  TPktBuffer& tlv = *pooled;
  const std::size_t end = ScopeTLV(Pkt, tlv_length, tlv);
  pooled.Touch(end);
  SkipBytes(tlv, kFragmentHeader);
  SkipBytes(tlv, ReadIntBE(tlv, 2));  // capabilities
  SkipBytes(tlv, kFragmentHeader);
  const auto length = static_cast<std::int32_t>(ReadIntBE(tlv, 2));
  const std::uint32_t charset = ReadIntBE(tlv, 2);
  ReadIntBE(tlv, 2);  // character subset
  std::string text;
  ReadCharsWithin(tlv, length - kTextFragmentHead, end, text);

  // Sets 0 and 3 are the ANSI bytes as they are; 2 is UTF-16BE, unless the
  // byte count is odd, which UTF-16 cannot be; every other set is UTF-8.
  bool utf8 = false;
  if (charset == MSG_CHARSET_UCS2 && text.size() % 2 == 0)
    text = Utf16BeToAnsi(text);
  else
    utf8 = charset != MSG_CHARSET_ASCII && charset != MSG_CHARSET_LOCAL;
  ReportMessage(std::move(text), utf8, sender, false);
}

void TICQClient::HandleAdvancedMessage(TPktBuffer& Pkt, std::uint32_t Cookie, std::uint16_t ID,
                                       const std::uint8_t* CookieAndChannel) {
  TAdvancedMsg msg;
  std::memcpy(msg.CookieAndChannel, CookieAndChannel, kCookieAndChannel);
  msg.Cookie = Cookie;
  msg.ID = ID;
  ReadStr8(Pkt, msg.Sender);
  SkipBytes(Pkt, kWarningLevel + kTlvCountSize);
  if (!FindExtensionData(Pkt, msg.Ext, msg.ExtEnd, msg.RequestFlag)) return;
  if (!ReadExtensionHeader(msg)) return;

  if (IsAwayMessageType(msg.Type) && msg.Flags == kAwayFlags)
    HandleAwayMessage(msg);
  else if (msg.Type == MTYPE_FILEREQ)
    HandleFileRequest(msg);
  else if (msg.Type == MTYPE_PLUGIN)
    HandlePluginMessage(msg);
  else
    HandleAdvancedText(msg);
}

void TICQClient::AckAdvancedMessage(const TAdvancedMsg& Msg) {
  // An away-message request is answered with our own away message.
  SendAdvancedMsgAck(Msg.CookieAndChannel, Msg.Sender, Msg.ExtHeader,
                     Msg.RequestFlag && IsAwayMessageType(Msg.Type));
}

void TICQClient::HandleAwayMessage(TAdvancedMsg& Msg) {
  // Without the request flag this is the answer to our own request.
  if (!Msg.RequestFlag) {
    std::string text;
    ReadZStrLEWithin(Msg.Ext, Msg.ExtEnd, text);
    if (OnAutoMsgResponse) OnAutoMsgResponse(this, Msg.Sender, Msg.ID, Msg.Type, text);
  }
  AckAdvancedMessage(Msg);
}

// File requests are not acknowledged.
void TICQClient::HandleFileRequest(TAdvancedMsg& Msg) {
  TFTRequestRec request = ServerFileRequest(Msg);
  ReadZStrLEWithin(Msg.Ext, Msg.ExtEnd, request.Description);
  SkipBytes(Msg.Ext, kFileRequestGap);
  ReadZStrLEWithin(Msg.Ext, Msg.ExtEnd, request.FileName);
  request.FileSize = ReadIntLE(Msg.Ext, 4);
  if (OnFTRequest) OnFTRequest(this, request);
}

void TICQClient::HandlePluginMessage(TAdvancedMsg& Msg) {
  TPktBuffer& ext = Msg.Ext;
  const std::size_t end = Msg.ExtEnd;
  std::string ignored;
  ReadZStrLEWithin(ext, end, ignored);
  SkipBytes(ext, kPluginHeadSkip);
  std::string name;
  ReadStr32LEWithin(ext, end, name);
  const TPlugin plugin = ClassifyPlugin(name);
  if (plugin != TPlugin::kOther) SkipBytes(ext, kPluginDataSkip);
  switch (plugin) {
    case TPlugin::kFile: {
      TFTRequestRec request = ServerFileRequest(Msg);
      ReadStr32LEWithin(ext, end, request.Description);
      request.Port = static_cast<std::uint16_t>(ReadIntBE(ext, 2));
      ReadIntBE(ext, 2);  // read and ignored
      ReadStr16Within(ext, end, request.FileName);
      request.FileSize = ReadIntBE(ext, 4);
      if (OnFTRequest) OnFTRequest(this, request);
      return;  // file requests are not acknowledged
    }
    case TPlugin::kContactRequest: {
      std::string reason;
      ReadStr32LEWithin(ext, end, reason);
      if (OnContactListRequest) OnContactListRequest(this, Msg.Sender, reason);
      break;
    }
    case TPlugin::kContacts: {
      std::string pairs;
      ReadStr32LEWithin(ext, end, pairs);
      TStringList contacts;
      SplitFEPairs(pairs, contacts);
      if (OnContactListRecv) OnContactListRecv(this, Msg.Sender, std::move(contacts));
      break;
    }
    case TPlugin::kWebPage: {
      std::string page;
      ReadStr32LEWithin(ext, end, page);
      const auto sep = page.find('\xFE');
      if (sep != std::string::npos) {
        const std::string description = page.substr(0, sep);
        const std::string url = page.substr(sep + 1, kMaxPluginUrl);
        if (OnURLRecv) OnURLRecv(this, description, url, Msg.Sender);
      }
      break;
    }
    case TPlugin::kOther:
      break;
  }
  AckAdvancedMessage(Msg);
}

// Every other type, away types with other flags included: acknowledged
// first, reported after.
void TICQClient::HandleAdvancedText(TAdvancedMsg& Msg) {
  std::string text;
  ReadZStrLEWithin(Msg.Ext, Msg.ExtEnd, text);
  bool utf8 = false;
  if (Msg.Type == MTYPE_PLAIN) {
    SkipBytes(Msg.Ext, kTextColours);
    std::string capability;
    ReadStr32LEWithin(Msg.Ext, Msg.ExtEnd, capability);
    utf8 = capability == CAP_UTF8_TEXT;
  }
  AckAdvancedMessage(Msg);
  if (text.empty()) return;
  if (Msg.Type == MTYPE_PLAIN)
    ReportMessage(std::move(text), utf8, Msg.Sender, true);
  else if (Msg.Type == MTYPE_URL)
    ReportUrl(text, Msg.Sender);
}

void TICQClient::SendAdvancedMsgAck(const std::uint8_t* CookieAndChannel, const std::string& UIN,
                                    const std::uint8_t* ExtHeader, bool AwayTail) {
  TPktBuffer pkt;
  PutFlapHeader(pkt, TFlapChannel::kSnac, FlapSeq_);
  PutSnacHeader(pkt, SNAC_CLIENT_ACK, 0, 0);
  PutBytes(pkt, CookieAndChannel, kCookieAndChannel);
  PutStr8(pkt, UIN);
  PutIntBE(pkt, kAckReason, 2);
  PutBytes(pkt, ExtHeader, kExtHeaderCopy);
  PutIntBE(pkt, 0, kStatusAndPriority);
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
  if (!FindTypedBlock(Pkt)) return;

  ReadIntLE(Pkt, 4);  // sender UIN, already known
  const std::uint32_t type_word = ReadIntLE(Pkt, 2);
  std::string text;
  ReadZStrLE(Pkt, text);

  if (type_word == TypeWord(MTYPE_PLUGIN)) {
    HandleSmsReply(Pkt);
    return;
  }
  if (text.empty()) return;
  switch (type_word) {
    case TypeWord(MTYPE_PLAIN):
      ReportMessage(std::move(text), false, sender, true);
      break;
    case TypeWord(MTYPE_URL):
      ReportUrl(text, sender);
      break;
    case TypeWord(MTYPE_WEBPAGER): {
      std::string psender, pemail, pip, msg;
      SplitWebPager(text, psender, pemail, pip, msg);
      if (OnWPagerRecv) OnWPagerRecv(this, psender, pemail, pip, msg);
      break;
    }
    default:
      break;
  }
}

// The SMS plug-in of channel 4; other plug-ins fire nothing.
void TICQClient::HandleSmsReply(TPktBuffer& Pkt) {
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
}

}  // namespace icq

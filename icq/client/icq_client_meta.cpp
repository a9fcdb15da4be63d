// Meta replies, SNAC 0x15/3: offline messages and their end, user
// information, searches, SMS, information changes and unregistration.

#include <string>

#include "icq/client/icq_client.h"
#include "icq/client/message_text.h"
#include "icq/client/pkt_read.h"
#include "icq/works/code_tables.h"
#include "icq/works/session_packets.h"
#include "icq/works/text_convert.h"

namespace icq {

namespace {

// Envelope ahead of the reply type: TLV_META_DATA's length, the data
// length and the owner UIN.
constexpr std::size_t kTlvLengthSize = 2;
constexpr std::size_t kDataLengthSize = 2;
constexpr std::size_t kOwnerUIN = 4;
// An offline message starts with its sequence number.
constexpr std::size_t kOfflineSeq = 2;

// Subtypes of the meta information reply.
constexpr std::uint16_t kSubSmsRefused = 0x0001;
constexpr std::uint16_t kSubGeneralChanged = 0x0064;
constexpr std::uint16_t kSubMoreChanged = 0x0078;
constexpr std::uint16_t kSubAboutChanged = 0x0082;
constexpr std::uint16_t kSubSmsReport = 0x0096;
constexpr std::uint16_t kSubAuthChanged = 0x00A0;
constexpr std::uint16_t kSubPasswordChanged = 0x00AA;
constexpr std::uint16_t kSubUnregister = 0x00B4;
constexpr std::uint16_t kSubGeneralInfo = 0x00C8;
constexpr std::uint16_t kSubWorkInfo = 0x00D2;
constexpr std::uint16_t kSubMoreInfo = 0x00DC;
constexpr std::uint16_t kSubAboutInfo = 0x00E6;
constexpr std::uint16_t kSubEmailsInfo = 0x00EB;
constexpr std::uint16_t kSubInterestsInfo = 0x00F0;
constexpr std::uint16_t kSubBackgroundInfo = 0x00FA;
constexpr std::uint16_t kSubShortInfo = 0x0104;
constexpr std::uint16_t kSubSearchResult = 0x01A4;
constexpr std::uint16_t kSubSearchLast = 0x01AE;
constexpr std::uint16_t kSubSearchUINOnly = 0x0366;

constexpr std::uint8_t kResultOk = 0x0A;
constexpr std::uint8_t kResultBadPassword = 0x14;

// SMS delivery report: bytes between the result and the XML length.
constexpr std::size_t kSmsReportSkip = 12;

// A search result: the data length ahead of the UIN.
constexpr std::size_t kSearchDataLength = 2;

// Background codes from here on mean the reply is damaged.
constexpr std::uint16_t kMaxBackgroundCode = 0x1FFF;

// The value of the first "name=value" line whose name is `name`.
TStringList::const_iterator FindRequest(const TStringList& list, const std::string& name) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->size() > name.size() && it->compare(0, name.size(), name) == 0 &&
        (*it)[name.size()] == '=')
      return it;
  }
  return list.end();
}

std::string RequestValue(const TStringList& list, TStringList::const_iterator it,
                         const std::string& name) {
  return it == list.end() ? std::string() : it->substr(name.size() + 1);
}

std::string ZStr(TPktBuffer& pkt) {
  std::string text;
  ReadZStrLE(pkt, text);
  return text;
}

}  // namespace

// Reads the TLV type big-endian but the reply type little-endian, since the meta data inside the
// TLV uses little-endian fields. Any other TLV ends handling before anything is skipped. The 8
// envelope bytes (TLV length, data length, owner UIN) are stepped over unread, so the owner UIN is
// never compared.
void TICQClient::HandleMetaReply(const TFlapHeader&, const TSnacHeader&, TPktBuffer& Pkt) {
  if (ReadIntBE(Pkt, 2) != TLV_META_DATA) return;
  SkipBytes(Pkt, kTlvLengthSize + kDataLengthSize + kOwnerUIN);
  switch (ReadIntLE(Pkt, 2)) {
    case META_OFFLINE_MESSAGE:
      HandleOfflineMessage(Pkt);
      break;
    case META_OFFLINE_DONE: {
      // MetaSeq is set to 2 right before the delete request is built, and that request takes
      // MetaSeq as its sequence.
      MetaSeq = 2;
      TPktBuffer pkt;
      // After the end-of-offline-messages reply, this builds and sends the offline-message delete
      // request for this UIN on the current FLAP sequence.
      BuildOfflineMsgDelete(pkt, UIN, FlapSeq_, MetaSeq);
      SendPkt(pkt);
      break;
    }
    case META_INFO_REPLY:
      HandleMetaInfo(Pkt);
      break;
    default:
      break;
  }
}

// Wire order, all little-endian: sequence (2, skipped), sender UIN (4), year (2), then month, day,
// hour and minute (1 each), type word (2), then the zero-terminated text.
void TICQClient::HandleOfflineMessage(TPktBuffer& Pkt) {
  SkipBytes(Pkt, kOfflineSeq);
  const std::string sender = Int64ToText(ReadIntLE(Pkt, 4));
  const auto year = static_cast<int>(ReadIntLE(Pkt, 2));
  const auto month = static_cast<int>(ReadIntLE(Pkt, 1));
  const auto day = static_cast<int>(ReadIntLE(Pkt, 1));
  const auto hour = static_cast<int>(ReadIntLE(Pkt, 1));
  const auto minute = static_cast<int>(ReadIntLE(Pkt, 1));
  const std::uint32_t type_word = ReadIntLE(Pkt, 2);
  // Rich text is made plain whatever the type; an empty text is reported.
  const std::string text = ReceivedText(ZStr(Pkt), false);

  // A stamp that is no calendar date-time cannot be reported as sent; the
  // message is dated the moment it arrived instead.
  TDateTime when;
  // For example, month 13 or day 0 fails to encode, so `when` becomes the current time rather than
  // an invalid stamp.
  if (!TryEncodeDateTime(year, month, day, hour, minute, when)) when = NowDateTime();

  // Message types other than plain, URL and web pager are dropped without an event, after their
  // text has already been read.
  switch (type_word) {
    case TypeWord(MTYPE_PLAIN):
      if (OnOfflineMsgRecv) OnOfflineMsgRecv(this, when, text, sender);
      break;
    case TypeWord(MTYPE_URL): {
      std::string description, url;
      SplitUrl(text, description, url);
      if (OnOfflineURLRecv) OnOfflineURLRecv(this, when, description, url, sender);
      break;
    }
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

void TICQClient::HandleMetaInfo(TPktBuffer& Pkt) {
  // The request sequence as decimal text is the key looked up in InfoRequestUINs and
  // ShortInfoRequestUINs.
  const std::string seq = Int64ToText(ReadIntLE(Pkt, 2));
  const std::uint32_t subtype = ReadIntLE(Pkt, 2);
  // Each call consumes one more byte. Every case calls it at most once, so the result byte is read
  // exactly where that reply carries it.
  auto result = [&Pkt] { return ReadIntLE(Pkt, 1); };
  auto info_changed = [&](TInfoType type) {
    // The change is reported as successful only for result 0x0A; any other byte reports failure.
    if (OnInfoChanged) OnInfoChanged(this, type, result() == kResultOk);
  };

  switch (subtype) {
    // These replies read no result byte. The SMS refusal and the authorisation change fire their
    // events unconditionally.
    case kSubSmsRefused:
      if (OnSMSRefused) OnSMSRefused(this);
      break;
    case kSubGeneralChanged:
      info_changed(INFO_GENERAL);
      break;
    case kSubMoreChanged:
      info_changed(INFO_MORE);
      break;
    case kSubAboutChanged:
      info_changed(INFO_ABOUT);
      break;
    case kSubPasswordChanged:
      info_changed(INFO_PASSWORD);
      break;
    case kSubAuthChanged:
      if (OnAuthorizationChangedOk) OnAuthorizationChangedOk(this);
      break;
    case kSubSmsReport:
      // A failed SMS report is dropped with no event.
      if (result() == kResultOk) HandleSmsReport(Pkt);
      break;
    case kSubUnregister:
      // The result byte is read here and passed on, so HandleUnregisterResult reads nothing from
      // the packet.
      HandleUnregisterResult(static_cast<std::uint8_t>(result()));
      break;
    case kSubShortInfo:
      HandleShortInfo(Pkt, seq);
      break;
    case kSubSearchResult:
    case kSubSearchLast:
    case kSubSearchUINOnly:
      // Any result other than 0x0A on any of the three search subtypes becomes OnUserNotFound, and
      // nothing more is read.
      if (result() != kResultOk) {
        if (OnUserNotFound) OnUserNotFound(this);
        break;
      }
      HandleSearchResult(Pkt, subtype);
      break;
    case kSubGeneralInfo:
    case kSubWorkInfo:
    case kSubMoreInfo:
    case kSubAboutInfo:
    case kSubEmailsInfo:
    case kSubInterestsInfo:
    case kSubBackgroundInfo:
      // The entry stays: several replies answer one request.
      LastInfoUIN = RequestValue(InfoRequestUINs, FindRequest(InfoRequestUINs, seq), seq);
      if (result() != kResultOk) break;
      // Reached only for the seven full-info subtypes listed above, with the result byte already
      // consumed.
      HandleFullInfo(Pkt, subtype, LastInfoUIN);
      break;
    default:
      break;
  }
}

void TICQClient::HandleSmsReport(TPktBuffer& Pkt) {
  // The 12 skipped bytes lie between the result byte, already read by the caller, and the 2-byte
  // little-endian XML length.
  SkipBytes(Pkt, kSmsReportSkip);
  std::string xml;
  ReadChars(Pkt, static_cast<std::int32_t>(ReadIntLE(Pkt, 2)), xml);
  const std::string source = XmlTagValue("source", xml);
  // Only the exact text "Yes" counts as deliverable; "yes" or an empty tag give false.
  const bool deliverable = XmlTagValue("deliverable", xml) == "Yes";
  const std::string network = XmlTagValue("network", xml);
  const std::string msg_id = XmlTagValue("message_id", xml);
  if (OnSMSAck) OnSMSAck(this, source, network, msg_id, deliverable);
}

void TICQClient::HandleUnregisterResult(std::uint8_t Result) {
  // Result codes other than 0x0A and 0x14 fire no event.
  if (Result == kResultOk) {
    if (OnUnregisterOk) OnUnregisterOk(this);
    // The server closes the connection itself.
    TPktBuffer pkt;
    BuildSignOff(pkt, FlapSeq_);
    // The sign-off is sent after OnUnregisterOk returns, so the handler runs while the connection
    // is still open.
    SendPkt(pkt);
  } else if (Result == kResultBadPassword) {
    if (OnUnregisterBadPassword) OnUnregisterBadPassword(this);
  }
}

void TICQClient::HandleShortInfo(TPktBuffer& Pkt, const std::string& Seq) {
  const auto entry = FindRequest(ShortInfoRequestUINs, Seq);
  const std::string uin = RequestValue(ShortInfoRequestUINs, entry, Seq);
  LastShortInfoUIN = uin;
  // Unlike full info, one reply answers a short-info request, so its entry is erased. A second
  // reply with the same sequence then reports an empty UIN.
  if (entry != ShortInfoRequestUINs.end()) ShortInfoRequestUINs.erase(entry);
  if (ReadIntLE(Pkt, 1) != kResultOk) {
    // On failure the handler gets empty strings, found = false and auth_required = false.
    if (OnUserInfoShort) OnUserInfoShort(this, uin, "", "", "", "", false, false);
    return;
  }
  const std::string nick = ZStr(Pkt);
  const std::string first = ZStr(Pkt);
  const std::string last = ZStr(Pkt);
  const std::string email = ZStr(Pkt);
  if (OnUserInfoShort) {
    // The flag byte is read only when a handler exists. Nothing is read after it, so leaving it
    // unread misplaces no later field. Any value other than 1 means authorisation is required.
    const bool auth_required = ReadIntLE(Pkt, 1) != 1;
    OnUserInfoShort(this, uin, nick, first, last, email, true, auth_required);
  }
}

// A successful search reply; the one that carries only a UIN ends the search.
void TICQClient::HandleSearchResult(TPktBuffer& Pkt, std::uint32_t Subtype) {
  // The UIN-only reply has no data-length word. It is reported as the last result, with empty
  // texts, zero status, gender and age, and authorize false.
  if (Subtype == kSubSearchUINOnly) {
    const std::string uin = Int64ToText(ReadIntLE(Pkt, 4));
    if (OnUserFound) OnUserFound(this, uin, "", "", "", "", 0, 0, 0, true, false);
    return;
  }
  SkipBytes(Pkt, kSearchDataLength);
  const std::string uin = Int64ToText(ReadIntLE(Pkt, 4));
  const std::string nick = ZStr(Pkt);
  const std::string first = ZStr(Pkt);
  const std::string last = ZStr(Pkt);
  const std::string email = ZStr(Pkt);
  // Authorize is true only for a zero byte, the opposite sense of the short-info flag.
  const bool authorize = ReadIntLE(Pkt, 1) == 0;
  const auto status = static_cast<std::uint16_t>(ReadIntLE(Pkt, 2));
  const auto gender = static_cast<std::uint8_t>(ReadIntLE(Pkt, 1));
  const auto age = static_cast<std::uint8_t>(ReadIntLE(Pkt, 1));
  // The "last" flag is true only for subtype 0x01AE. The plain result subtype 0x01A4 means more
  // results follow.
  if (OnUserFound)
    OnUserFound(this, uin, nick, first, last, email, status, gender, age, Subtype == kSubSearchLast,
                authorize);
}

// Subtypes outside the seven full-info ones fall to default and read nothing. The about text is
// short enough to read inline.
void TICQClient::HandleFullInfo(TPktBuffer& Pkt, std::uint32_t Subtype, const std::string& UIN) {
  switch (Subtype) {
    case kSubGeneralInfo:
      HandleGeneralInfo(Pkt, UIN);
      break;
    case kSubWorkInfo:
      HandleWorkInfo(Pkt, UIN);
      break;
    case kSubMoreInfo:
      HandleMoreInfo(Pkt, UIN);
      break;
    case kSubAboutInfo: {
      const std::string about = ZStr(Pkt);
      if (OnUserInfoAbout) OnUserInfoAbout(this, UIN, about);
      break;
    }
    case kSubEmailsInfo:
      HandleEmailsInfo(Pkt, UIN);
      break;
    case kSubInterestsInfo:
      HandleInterestsInfo(Pkt, UIN);
      break;
    case kSubBackgroundInfo:
      HandleBackgroundInfo(Pkt, UIN);
      break;
    default:
      break;
  }
}

void TICQClient::HandleGeneralInfo(TPktBuffer& Pkt, const std::string& UIN) {
  const std::string nick = ZStr(Pkt);
  const std::string first = ZStr(Pkt);
  const std::string last = ZStr(Pkt);
  const std::string email = ZStr(Pkt);
  const std::string city = ZStr(Pkt);
  const std::string state = ZStr(Pkt);
  const std::string phone = ZStr(Pkt);
  const std::string fax = ZStr(Pkt);
  const std::string street = ZStr(Pkt);
  const std::string cellular = ZStr(Pkt);
  const std::string zip = ZStr(Pkt);
  // The 2-byte country code is turned into a name by CountryName before the time-zone byte is
  // read.
  const std::string country = CountryName(static_cast<std::uint16_t>(ReadIntLE(Pkt, 2)));
  const auto time_zone = static_cast<std::uint8_t>(ReadIntLE(Pkt, 1));
  // Publishing is reported only for a byte of exactly 1.
  const bool publish = ReadIntLE(Pkt, 1) == 1;
  if (OnUserGeneralInfo)
    OnUserGeneralInfo(this, UIN, nick, first, last, email, city, state, phone, fax, street,
                      cellular, zip, country, time_zone, publish);
}

void TICQClient::HandleWorkInfo(TPktBuffer& Pkt, const std::string& UIN) {
  const std::string city = ZStr(Pkt);
  const std::string state = ZStr(Pkt);
  const std::string phone = ZStr(Pkt);
  const std::string fax = ZStr(Pkt);
  const std::string address = ZStr(Pkt);
  const std::string zip = ZStr(Pkt);
  const std::string country = CountryName(static_cast<std::uint16_t>(ReadIntLE(Pkt, 2)));
  const std::string company = ZStr(Pkt);
  const std::string department = ZStr(Pkt);
  const std::string position = ZStr(Pkt);
  const std::string occupation = OccupationName(static_cast<std::uint16_t>(ReadIntLE(Pkt, 2)));
  const std::string home_page = ZStr(Pkt);
  if (OnUserWorkInfo)
    OnUserWorkInfo(this, UIN, city, state, phone, fax, address, zip, country, company, department,
                   position, occupation, home_page);
}

void TICQClient::HandleMoreInfo(TPktBuffer& Pkt, const std::string& UIN) {
  auto age = static_cast<std::uint16_t>(ReadIntLE(Pkt, 2));
  // For example, 0xFFFF (-1 as a signed word) becomes age 0, while 0x7FFF stays 32767.
  if (age & 0x8000) age = 0;  // negative as a signed word
  const auto gender = static_cast<std::uint8_t>(ReadIntLE(Pkt, 1));
  const std::string home_page = ZStr(Pkt);
  const auto birth_year = static_cast<std::uint16_t>(ReadIntLE(Pkt, 2));
  const auto birth_month = static_cast<std::uint16_t>(ReadIntLE(Pkt, 1));
  const auto birth_day = static_cast<std::uint16_t>(ReadIntLE(Pkt, 1));
  // Each of the three languages is a one-byte code mapped by LanguageName.
  const std::string lang1 = LanguageName(static_cast<std::uint8_t>(ReadIntLE(Pkt, 1)));
  const std::string lang2 = LanguageName(static_cast<std::uint8_t>(ReadIntLE(Pkt, 1)));
  const std::string lang3 = LanguageName(static_cast<std::uint8_t>(ReadIntLE(Pkt, 1)));
  if (OnUserInfoMore)
    OnUserInfoMore(this, UIN, age, gender, home_page, birth_year, birth_month, birth_day, lang1,
                   lang2, lang3);
}

void TICQClient::HandleEmailsInfo(TPktBuffer& Pkt, const std::string& UIN) {
  TStringList emails;
  // A one-byte count allows at most 255 addresses. Each entry is a flag byte, read and discarded,
  // then a zero-terminated address.
  const std::uint32_t count = ReadIntLE(Pkt, 1);
  for (std::uint32_t i = 0; i < count; ++i) {
    ReadIntLE(Pkt, 1);  // flag
    emails.push_back(ZStr(Pkt));
  }
  if (OnUserInfoMoreEmails) OnUserInfoMoreEmails(this, UIN, std::move(emails));
}

void TICQClient::HandleInterestsInfo(TPktBuffer& Pkt, const std::string& UIN) {
  TStringList interests;
  const std::uint32_t count = ReadIntLE(Pkt, 1);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each entry is a 2-byte interest code named by InterestName, then its text. The line is
    // stored as "name=text".
    const std::string name = InterestName(static_cast<std::uint16_t>(ReadIntLE(Pkt, 2)));
    interests.push_back(name + "=" + ZStr(Pkt));
  }
  if (OnUserInfoInterests) OnUserInfoInterests(this, UIN, std::move(interests));
}

void TICQClient::HandleBackgroundInfo(TPktBuffer& Pkt, const std::string& UIN) {
  TStringList pasts, affiliations;
  // Reads one counted block of (code, text) lines; false on a damaged code.
  auto read_block = [&Pkt](TStringList& lines, std::string (*name_of)(std::uint16_t)) {
    const std::uint32_t count = ReadIntLE(Pkt, 1);
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto code = static_cast<std::uint16_t>(ReadIntLE(Pkt, 2));
      // For example, code 0x1FFF or higher stops the block. The whole reply is then dropped
      // without an event, and lines already read are discarded.
      if (code >= kMaxBackgroundCode) return false;
      lines.push_back(name_of(code) + "=" + ZStr(Pkt));
    }
    return true;
  };
  // Short-circuit order matters: affiliations are read only after pasts succeed, because they
  // follow pasts in the packet.
  if (!read_block(pasts, PastName) || !read_block(affiliations, AffiliationName)) return;
  if (OnUserInfoBackground)
    OnUserInfoBackground(this, UIN, std::move(pasts), std::move(affiliations));
}

}  // namespace icq

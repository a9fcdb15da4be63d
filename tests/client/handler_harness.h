/*
 * Runs the component's server-packet handlers without a network and records what they do.
 * HandlerTestClient widens access to protected client state, so a test can preset the sequence
 * counters and pending request lists that the handlers read. The harness owns that client on a
 * RecordingNet whose send hook writes into the same log that the event handlers write to, so sends
 * and events interleave in the order they happen. FeedSnac is the only input path: it wraps bytes
 * in a frame and calls HandlePacket directly. Tests then compare log() with expected lines.
 */
#pragma once
// A component on a recording server connection, for the server-packet
// handler tables: SNACs go straight into the dispatcher as channel-2
// frames, and every event and every sent packet lands, in order, in one log
// of lines ("MessageRecv Hello|12345", "SEND 2A 02 ...").

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "icq/client/icq_client.h"
#include "support/hex.h"
#include "support/recording_net.h"

// Reaches the component's protected state the handlers read and write.
class HandlerTestClient : public icq::TICQClient {
 public:
  using icq::TICQClient::FlapSeq_;
  using icq::TICQClient::InfoRequestUINs;
  using icq::TICQClient::LastInfoUIN;
  using icq::TICQClient::LastShortInfoUIN;
  using icq::TICQClient::MetaSeq;
  using icq::TICQClient::ShortInfoRequestUINs;
  using icq::TICQClient::TICQClient;
};

// Owns one client and one ordered log. Each test builds its own harness, so no state carries over
// between cases.
class HandlerHarness {
 public:
  // The FLAP sequence counter starts here for every frame, so expected
  // packets carry 10 00.
  static constexpr std::uint16_t kSeq = 0x1000;

  // Pass false to leave every event handler unset, so that a test can install only the handlers it
  // needs.
  explicit HandlerHarness(bool assign_events = true) {
    // Every packet the component sends is logged, with or without a connection.
    auto net = std::make_unique<testsupport::RecordingNet>(false);
    // The hook captures `this`, so a packet sent at any point, even while the client is being
    // destroyed, writes into log_.
    net->on_sent = [this](const testsupport::Bytes& packet) {
      log_.push_back("SEND " + testsupport::Hex(packet));
    };
    // The client takes ownership of the net, so the harness reaches sent packets only through the
    // hook above.
    client_ = std::make_unique<HandlerTestClient>(std::move(net));
    if (assign_events) AssignEvents();
  }

  HandlerTestClient& client() { return *client_; }
  const std::vector<std::string>& log() const { return log_; }

  // `data` is a SNAC header and its data, delivered as one channel-2 frame.
  void FeedSnac(const std::string& data) {
    // The frame points into the caller's string instead of copying it. This works because
    // HandlePacket finishes before FeedSnac returns.
    icq::TFlapFrame frame;
    frame.Header.Marker = icq::FLAP_MARKER;
    frame.Header.Channel = 2;
    frame.Header.Sequence = 0x0101;
    // The length is cast to 16 bits, so `data` is expected to fit a single frame.
    frame.Header.Length = static_cast<std::uint16_t>(data.size());
    frame.Data = reinterpret_cast<const std::uint8_t*>(data.data());
    // FlapSeq_ is reset before every frame, not once in the constructor. Otherwise packets sent
    // for an earlier frame would advance the counter, and later expected SEND lines would depend
    // on how many packets came before them.
    client_->FlapSeq_ = kSeq;
    // Goes straight to the dispatcher, so login state and socket reads are skipped. Any packet a
    // handler sends shows up in the log before FeedSnac returns.
    client_->HandlePacket(frame);
  }

  // Each entry is stored as "seq=uin". For example, AddInfoRequest("5", "1002") pushes "5=1002",
  // which a reply handler can then match against the reply's sequence.
  void AddInfoRequest(const std::string& seq, const std::string& uin) {
    client_->InfoRequestUINs.push_back(seq + "=" + uin);
  }
  void AddShortInfoRequest(const std::string& seq, const std::string& uin) {
    client_->ShortInfoRequestUINs.push_back(seq + "=" + uin);
  }
  // Lets a test check the size of the short-info request list after a reply has been fed.
  std::size_t ShortInfoRequestCount() const { return client_->ShortInfoRequestUINs.size(); }

 private:
  static std::string E(const std::string& text) { return testsupport::Escaped(text); }
  // Goes through unsigned long long, so a uint8_t or bool prints as a number ("8", "1") rather
  // than as a character. An enum prints as its numeric value.
  static std::string N(unsigned long long v) { return std::to_string(v); }
  // Fixed six decimals, so 0.0 prints as "0.000000" and time fields compare as exact text.
  static std::string D(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
  }
  // Joins escaped items with commas inside brackets: {"Ann", "Bob"} gives "[Ann,Bob]", and an
  // empty list gives "[]".
  static std::string L(const icq::TStringList& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + E(list[i]);
    return out + "]";
  }

  // Uses EXPECT rather than ASSERT, so the line is still logged even when the sender is wrong. The
  // failure message names the event it came from.
  void Rec(icq::TObject* sender, const std::string& line) {
    EXPECT_EQ(sender, static_cast<icq::TObject*>(client_.get())) << line;
    log_.push_back(line);
  }

  // Every handler builds one line: the event name, a space, then the fields in parameter order,
  // separated by '|'. Strings go through E and numbers through N, so an expected line can be
  // written as plain text.
  void AssignEvents() {
    using S = const std::string&;
    using icq::TObject;
    auto& c = *client_;
    c.OnMessageRecv = [this](TObject* s, S msg, S uin) {
      Rec(s, "MessageRecv " + E(msg) + "|" + E(uin));
    };
    c.OnURLRecv = [this](TObject* s, S desc, S url, S uin) {
      Rec(s, "URLRecv " + E(desc) + "|" + E(url) + "|" + E(uin));
    };
    c.OnWPagerRecv = [this](TObject* s, S ps, S pe, S pip, S msg) {
      Rec(s, "WPagerRecv " + E(ps) + "|" + E(pe) + "|" + E(pip) + "|" + E(msg));
    };
    // The status byte is printed as a number by N, not as a raw character.
    c.OnAutoMsgResponse = [this](TObject* s, S uin, std::uint16_t id, std::uint8_t st, S msg) {
      Rec(s, "AutoMsgResponse " + E(uin) + "|" + N(id) + "|" + N(st) + "|" + E(msg));
    };
    // The cookie is printed as eight upper-case hex digits, so zero becomes "00000000". The other
    // fields are labelled key=value because this record has many numeric fields.
    c.OnFTRequest = [this](TObject* s, icq::TFTRequestRec& r) {
      char cookie[16];
      std::snprintf(cookie, sizeof cookie, "%08X", r.MsgCookie);
      Rec(s, "FTRequest kind=" + N(r.RequestKind) + " cookie=" + cookie + " id=" + N(r.MsgID) +
                 " uin=" + N(r.UIN) + " desc=" + E(r.Description) + " file=" + E(r.FileName) +
                 " size=" + N(r.FileSize) + " seq=" + N(r.MsgSeq) + " port=" + N(r.Port));
    };
    c.OnDirectPacketAck = [this](TObject* s, std::uint16_t id) {
      Rec(s, "DirectPacketAck " + N(id));
    };
    c.OnContactListRequest = [this](TObject* s, S uin, S reason) {
      Rec(s, "ContactListRequest " + E(uin) + "|" + E(reason));
    };
    // The list arrives by value, and L prints it in bracket form after the UIN.
    c.OnContactListRecv = [this](TObject* s, S uin, icq::TStringList list) {
      Rec(s, "ContactListRecv " + E(uin) + "|" + L(list));
    };
    c.OnSMSReply = [this](TObject* s, S src, S snd, S time, S text) {
      Rec(s, "SMSReply " + E(src) + "|" + E(snd) + "|" + E(time) + "|" + E(text));
    };
    c.OnStatusChange = [this](TObject* s, S uin, std::uint32_t status) {
      Rec(s, "StatusChange " + E(uin) + "|" + N(status));
    };
    // Only this handler labels its fields (port=, int=, ext=, and so on), since it takes ten
    // arguments that would be hard to tell apart by position alone.
    c.OnOnlineInfo = [this](TObject* s, S uin, std::uint16_t port, S in, S ext, double time,
                            std::uint16_t idle, std::uint32_t icq, std::uint32_t miranda,
                            std::uint8_t proto, std::uint8_t caps) {
      Rec(s, "OnlineInfo " + E(uin) + "|port=" + N(port) + "|int=" + E(in) + "|ext=" + E(ext) +
                 "|time=" + D(time) + "|idle=" + N(idle) + "|icq=" + N(icq) +
                 "|miranda=" + N(miranda) + "|proto=" + N(proto) + "|caps=" + N(caps));
    };
    // The error type is printed as its number, giving lines such as "Error 2|..." that tests match
    // by prefix.
    c.OnError = [this](TObject* s, icq::TErrorType type, S msg) {
      Rec(s, "Error " + N(type) + "|" + E(msg));
    };
    c.OnMsgAck = [this](TObject* s, S uin, std::uint16_t id) {
      Rec(s, "MsgAck " + E(uin) + "|" + N(id));
    };
    c.OnAdvancedMsgAck = [this](TObject* s, S uin, std::uint16_t id, std::uint8_t type, S msg) {
      Rec(s, "AdvancedMsgAck " + E(uin) + "|" + N(id) + "|" + N(type) + "|" + E(msg));
    };
    c.OnOfflineMsgRecv = [this](TObject* s, double dt, S msg, S uin) {
      Rec(s, "OfflineMsgRecv " + D(dt) + "|" + E(msg) + "|" + E(uin));
    };
    c.OnOfflineURLRecv = [this](TObject* s, double dt, S desc, S url, S uin) {
      Rec(s, "OfflineURLRecv " + D(dt) + "|" + E(desc) + "|" + E(url) + "|" + E(uin));
    };
    c.OnSMSRefused = [this](TObject* s) { Rec(s, "SMSRefused"); };
    c.OnInfoChanged = [this](TObject* s, icq::TInfoType type, bool ok) {
      Rec(s, "InfoChanged " + N(type) + "|" + N(ok));
    };
    c.OnAuthorizationChangedOk = [this](TObject* s) { Rec(s, "AuthorizationChangedOk"); };
    // The bool prints as 0 or 1 through N, like every other flag in the log.
    c.OnSMSAck = [this](TObject* s, S src, S net, S id, bool deliverable) {
      Rec(s, "SMSAck " + E(src) + "|" + E(net) + "|" + E(id) + "|" + N(deliverable));
    };
    c.OnUnregisterOk = [this](TObject* s) { Rec(s, "UnregisterOk"); };
    c.OnUnregisterBadPassword = [this](TObject* s) { Rec(s, "UnregisterBadPassword"); };
    c.OnUserInfoShort = [this](TObject* s, S uin, S nick, S first, S last, S email, bool found,
                               bool auth) {
      Rec(s, "UserInfoShort " + E(uin) + "|" + E(nick) + "|" + E(first) + "|" + E(last) + "|" +
                 E(email) + "|" + N(found) + "|" + N(auth));
    };
    c.OnUserFound = [this](TObject* s, S uin, S nick, S first, S last, S email,
                           std::uint16_t status, std::uint8_t gender, std::uint8_t age,
                           bool complete, bool authorize) {
      Rec(s, "UserFound " + E(uin) + "|" + E(nick) + "|" + E(first) + "|" + E(last) + "|" +
                 E(email) + "|" + N(status) + "|" + N(gender) + "|" + N(age) + "|" + N(complete) +
                 "|" + N(authorize));
    };
    c.OnUserNotFound = [this](TObject* s) { Rec(s, "UserNotFound"); };
    c.OnUserGeneralInfo = [this](TObject* s, S uin, S nick, S first, S last, S email, S city,
                                 S state, S phone, S fax, S street, S cell, S zip, S country,
                                 std::uint8_t tz, bool publish) {
      Rec(s, "UserGeneralInfo " + E(uin) + "|" + E(nick) + "|" + E(first) + "|" + E(last) + "|" +
                 E(email) + "|" + E(city) + "|" + E(state) + "|" + E(phone) + "|" + E(fax) + "|" +
                 E(street) + "|" + E(cell) + "|" + E(zip) + "|" + E(country) + "|" + N(tz) + "|" +
                 N(publish));
    };
    c.OnUserWorkInfo = [this](TObject* s, S uin, S city, S state, S phone, S fax, S addr, S zip,
                              S country, S company, S dept, S pos, S occupation, S page) {
      Rec(s, "UserWorkInfo " + E(uin) + "|" + E(city) + "|" + E(state) + "|" + E(phone) + "|" +
                 E(fax) + "|" + E(addr) + "|" + E(zip) + "|" + E(country) + "|" + E(company) + "|" +
                 E(dept) + "|" + E(pos) + "|" + E(occupation) + "|" + E(page));
    };
    c.OnUserInfoMore = [this](TObject* s, S uin, std::uint16_t age, std::uint8_t gender, S page,
                              std::uint16_t year, std::uint16_t month, std::uint16_t day, S l1,
                              S l2, S l3) {
      Rec(s, "UserInfoMore " + E(uin) + "|" + N(age) + "|" + N(gender) + "|" + E(page) + "|" +
                 N(year) + "|" + N(month) + "|" + N(day) + "|" + E(l1) + "|" + E(l2) + "|" + E(l3));
    };
    c.OnUserInfoAbout = [this](TObject* s, S uin, S about) {
      Rec(s, "UserInfoAbout " + E(uin) + "|" + E(about));
    };
    c.OnUserInfoMoreEmails = [this](TObject* s, S uin, icq::TStringList list) {
      Rec(s, "UserInfoMoreEmails " + E(uin) + "|" + L(list));
    };
    c.OnUserInfoInterests = [this](TObject* s, S uin, icq::TStringList list) {
      Rec(s, "UserInfoInterests " + E(uin) + "|" + L(list));
    };
    c.OnUserInfoBackground = [this](TObject* s, S uin, icq::TStringList pasts,
                                    icq::TStringList affiliations) {
      Rec(s, "UserInfoBackground " + E(uin) + "|" + L(pasts) + "|" + L(affiliations));
    };
    // Each record becomes a brace group with labelled fields, and the groups are separated by
    // commas. An empty list logs "ServerListRecv []".
    c.OnServerListRecv = [this](TObject* s, icq::TSrvContactList list) {
      std::string out = "ServerListRecv [";
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& r = list[i];
        out += std::string(i ? "," : "") + "{uin=" + N(r.UIN) + " name=" + E(r.Name) +
               " type=" + N(r.ItemType) + " item=" + N(r.ItemID) + " group=" + N(r.GroupID) +
               " extra=" + E(r.Extra) + " auth=" + N(r.Authorized) + "}";
      }
      Rec(s, out + "]");
    };
    c.OnSSLChangeResponse = [this](TObject* s, std::uint16_t code) {
      Rec(s, "SSLChangeResponse " + N(code));
    };
    c.OnAuthRequest = [this](TObject* s, S uin, S reason) {
      Rec(s, "AuthRequest " + E(uin) + "|" + E(reason));
    };
    c.OnAuthResponse = [this](TObject* s, S uin, bool granted, S reason) {
      Rec(s, "AuthResponse " + E(uin) + "|" + N(granted) + "|" + E(reason));
    };
    c.OnAddedYou = [this](TObject* s, S uin) { Rec(s, "AddedYou " + E(uin)); };
    c.OnNewUINRegistered = [this](TObject* s, S uin) { Rec(s, "NewUINRegistered " + E(uin)); };
    c.OnUserOffline = [this](TObject* s, S uin) { Rec(s, "UserOffline " + E(uin)); };
    c.OnNewUINRefused = [this](TObject* s) { Rec(s, "NewUINRefused"); };
  }

  // Declared before client_, so it is destroyed after the client. A packet sent while the client
  // is being torn down therefore still has a live log to write into.
  std::vector<std::string> log_;
  std::unique_ptr<HandlerTestClient> client_;
};

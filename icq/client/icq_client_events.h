#pragma once
// Event types of the client component and the records its events carry.
// Every event is a std::function; an empty one is not fired. Sender is the
// component unless the event says otherwise. UINs in events are decimal
// text. Lists handed to an event are passed by value: the handler owns
// what it keeps, and nothing leaks when no handler is assigned.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "icq/works/icq_types.h"

namespace icq {

using TStringList = std::vector<std::string>;

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

// A file-transfer request, from the server or from a peer.
struct TFTRequestRec {
  std::uint8_t RequestKind = 0;  // 1: through the server; 0: over a direct connection
  std::uint32_t MsgCookie = 0;
  std::uint32_t MsgID = 0;
  std::uint32_t UIN = 0;
  std::string Description;
  std::string FileName;
  std::uint32_t FileSize = 0;
  std::uint16_t MsgSeq = 0;
  std::uint16_t Port = 0;
};

// One item of the server-stored contact list.
struct TSrvContactRec {
  std::uint32_t UIN = 0;  // group items: the group id
  std::string Name;       // at most 255 characters
  std::uint16_t ItemType = 0;
  std::uint16_t ItemID = 0;
  std::uint16_t GroupID = 0;
  std::string Extra;  // at most 255 characters
  bool Authorized = true;
};
using TSrvContactList = std::vector<TSrvContactRec>;

// File-transfer records of the direct connections, defined with them.
struct TFTStartRec;
struct TSendFileRec;

using Str = const std::string&;

using TOnMsgProc = std::function<void(TObject* Sender, Str Msg, Str UIN)>;
using TOnWPagerProc =
    std::function<void(TObject* Sender, Str PSender, Str PEmail, Str PSenderIP, Str Msg)>;
using TOnURLProc = std::function<void(TObject* Sender, Str Description, Str URL, Str UIN)>;
using TOnOffMsgProc = std::function<void(TObject* Sender, TDateTime DateTime, Str Msg, Str UIN)>;
using TOnOffURLProc =
    std::function<void(TObject* Sender, TDateTime DateTime, Str Description, Str URL, Str UIN)>;
// Packet trace: the whole FLAP packet, header included.
using TOnAdvPktParse =
    std::function<void(TObject* Sender, const void* Buffer, std::uint32_t BufLen, bool Incoming)>;
using TOnStatusChange = std::function<void(TObject* Sender, Str UIN, std::uint32_t Status)>;
using TOnUserEvent = std::function<void(TObject* Sender, Str UIN)>;
using TOnUserGeneralInfo =
    std::function<void(TObject* Sender, Str UIN, Str NickName, Str FirstName, Str LastName,
                       Str Email, Str City, Str State, Str Phone, Str Fax, Str Street, Str Cellular,
                       Str Zip, Str Country, std::uint8_t TimeZone, bool PublishEmail)>;
using TOnUserWorkInfo = std::function<void(
    TObject* Sender, Str UIN, Str WCity, Str WState, Str WPhone, Str WFax, Str WAddress, Str WZip,
    Str WCountry, Str WCompany, Str WDepartment, Str WPosition, Str WOccupation, Str WHomePage)>;
using TOnUserInfoMore =
    std::function<void(TObject* Sender, Str UIN, std::uint16_t Age, std::uint8_t Gender,
                       Str HomePage, std::uint16_t BirthYear, std::uint16_t BirthMonth,
                       std::uint16_t BirthDay, Str Lang1, Str Lang2, Str Lang3)>;
using TOnUserInfoAbout = std::function<void(TObject* Sender, Str UIN, Str About)>;
using TOnUserInfoInterests = std::function<void(TObject* Sender, Str UIN, TStringList Interests)>;
using TOnUserInfoMoreEmails = std::function<void(TObject* Sender, Str UIN, TStringList Emails)>;
using TOnUserInfoBackground =
    std::function<void(TObject* Sender, Str UIN, TStringList Pasts, TStringList Affiliations)>;
using TOnUserFound =
    std::function<void(TObject* Sender, Str UIN, Str Nick, Str FirstName, Str LastName, Str Email,
                       std::uint16_t Status, std::uint8_t Gender, std::uint8_t Age,
                       bool SearchComplete, bool Authorize)>;
using TOnUserInfoShort =
    std::function<void(TObject* Sender, Str UIN, Str NickName, Str FirstName, Str LastName,
                       Str Email, bool UserFound, bool AuthRequired)>;
using TOnServerListRecv = std::function<void(TObject* Sender, TSrvContactList SrvContactList)>;
using TOnAdvMsgAck = std::function<void(TObject* Sender, Str UIN, std::uint16_t ID,
                                        std::uint8_t AcceptType, Str AcceptMsg)>;
using TOnMsgAck = std::function<void(TObject* Sender, Str UIN, std::uint16_t ID)>;
using TOnAutoMsgResponse = std::function<void(TObject* Sender, Str UIN, std::uint16_t ID,
                                              std::uint8_t RespStatus, Str Msg)>;
using TOnContactListRecv = std::function<void(TObject* Sender, Str UIN, TStringList ContactList)>;
using TOnContactListReq = std::function<void(TObject* Sender, Str UIN, Str Reason)>;
using TOnDirectPktAck = std::function<void(TObject* Sender, std::uint16_t ID)>;
using TOnSMSAck =
    std::function<void(TObject* Sender, Str Source, Str Network, Str MsgId, bool Deliverable)>;
using TOnSMSReply =
    std::function<void(TObject* Sender, Str Source, Str SmsSender, Str Time, Str Text)>;
using TOnOnlineInfo =
    std::function<void(TObject* Sender, Str UIN, std::uint16_t Port, Str InternalIP, Str ExternalIP,
                       TDateTime OnlineTime, std::uint16_t Idle, std::uint32_t ICQVersion,
                       std::uint32_t MirandaVersion, std::uint8_t ProtoVer, std::uint8_t UserCaps)>;
using TOnInfoChanged = std::function<void(TObject* Sender, TInfoType InfoType, bool ChangedOk)>;
using TOnAuthResponse = std::function<void(TObject* Sender, Str UIN, bool Granted, Str Reason)>;
using TOnAuthRequest = std::function<void(TObject* Sender, Str UIN, Str Reason)>;
using TOnChangeResponse = std::function<void(TObject* Sender, std::uint16_t ErrorCode)>;
using TOnFTRequest = std::function<void(TObject* Sender, TFTRequestRec& RequestRec)>;
using TOnFTInit = std::function<void(TObject* Sender, std::uint32_t UIN, std::uint32_t FileCount,
                                     std::uint32_t TotalBytes, std::uint32_t Speed, Str NickName)>;
using TOnFTStart = std::function<void(TObject* Sender, TFTStartRec& StartRec, Str FileName,
                                      std::uint32_t FileSize, std::uint32_t Speed)>;
using TOnFTFileData = std::function<void(TObject* Sender, std::uint32_t UIN, const void* Data,
                                         std::uint32_t DataLen, bool LastPacket)>;
using TOnSendFileStart =
    std::function<void(TObject* Sender, std::uint32_t UIN, TSendFileRec& SendFileRec)>;
using TOnSendFileData = std::function<void(TObject* Sender, std::uint32_t UIN, void* Data,
                                           std::uint32_t& DataLen, bool& IsLastPacket)>;
using TOnSendFileFinish = std::function<void(TObject* Sender, std::uint32_t UIN,
                                             TSendFileRec& SendFileRec, bool Aborted)>;

}  // namespace icq

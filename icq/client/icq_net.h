#pragma once
// TICQNet: the component's connection to the ICQ servers. It picks the
// socket class for the proxy type, cuts the received byte stream into FLAP
// frames and hands each one to the component, sends built packets, and
// reports errors and closed connections through five callbacks.
//
// Threads: used on the main thread only. Socket events arrive here already
// marshalled to the main thread by the socket layer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "icq/client/icq_client_events.h"
#include "icq/lang/icq_lang.h"
#include "icq/sock/event_socket.h"
#include "icq/sock/net_buffer.h"
#include "icq/works/gateway_packets.h"
#include "icq/works/icq_types.h"
#include "icq/works/pkt_buffer.h"

namespace icq {

class TEventSocket;

// Largest FLAP data length accepted from a server.
inline constexpr std::uint16_t FLAP_MAX_DATA = 8192;
// Gateway packets are 12 to 8192 bytes long, not counting their length field.
inline constexpr std::uint16_t GATEWAY_PACKET_MIN = 12;
inline constexpr std::uint16_t GATEWAY_PACKET_MAX = 8192;
// The most FLAP bytes one data post carries: its 14-byte header and the
// payload keep the body within 65535 bytes, what gateways accept.
inline constexpr std::uint32_t GATEWAY_POST_MAX = 65535 - GATEWAY_HEADER_SIZE;
// How long WaitSent waits at least in gateway mode.
inline constexpr std::chrono::milliseconds GATEWAY_SEND_WAIT{2000};
// The gateway's port in the first request's destination.
inline constexpr std::uint16_t GATEWAY_PORT = 80;
// A monitor answered faster than this with no server data is not being
// held by the gateway; the next one then waits GATEWAY_MONITOR_DELAY
// instead of going out at once.
inline constexpr std::chrono::milliseconds GATEWAY_QUICK_MONITOR{250};
inline constexpr std::chrono::milliseconds GATEWAY_MONITOR_DELAY{1000};

// One received frame. Data is borrowed: valid only during the callback.
struct TFlapFrame {
  TFlapHeader Header{};
  const std::uint8_t* Data = nullptr;
};

using TOnHandlePacket = std::function<void(const TFlapFrame& Frame)>;

class TICQNet {
 public:
  TICQNet();
  // Connect, SendData and Disconnect are virtual so that tests and fuzzers
  // can put a recording connection in the component's place.
  virtual ~TICQNet();
  TICQNet(const TICQNet&) = delete;
  TICQNet& operator=(const TICQNet&) = delete;

  // Opens Host:Port through the configured proxy type. Returns at once;
  // the outcome arrives through the callbacks.
  virtual void Connect();
  // Sends one whole FLAP packet as built. Dropped when there is no socket.
  virtual void SendData(const void* Buffer, std::uint32_t Len);
  // Drops the sockets, then OnDisconnect.
  virtual void Disconnect();
  void ReleaseSockets();
  // Gives the socket thread up to `limit` to put what is queued on the
  // wire, running the socket's pending notifications meanwhile (a socket
  // thread waiting for the main thread cannot send). In gateway mode a
  // queued packet may first need the outstanding post's answer and a new
  // data connection, so it gets at least GATEWAY_SEND_WAIT.
  void WaitSent(std::chrono::milliseconds limit);

  // Reassembles FLAP frames from one chunk of server bytes. State carries
  // over between chunks; Connect resets it.
  void ParseFlapStream(const std::uint8_t* Data, std::uint32_t Len);

  // Gateway mode: one response body of the monitor connection, cut into
  // gateway packets; a length outside 12..8192, or one that runs past the
  // body, ends the body.
  void ParseGatewayResponse(const std::uint8_t* Data, std::uint32_t Len);
  // One gateway packet: the L bytes after its length field.
  void HandleGatewayPacket(const std::uint8_t* Packet, std::uint32_t L);

  // Target and proxy settings, written by the component before Connect.
  std::string Host;
  std::uint16_t Port = 0;
  TProxyType ProxyType = P_NONE;
  std::string ProxyHost;
  std::uint16_t ProxyPort = 0;
  std::string ProxyUserID;
  std::string ProxyPass;
  bool ProxyAuth = false;
  bool ProxyResolve = false;
  TICQLangType ErrorLanguage = LANG_EN;
  // The most bytes a server socket may have queued; past it the connection
  // fails with EM_SEND_FAILED (a server that does not read).
  std::size_t SendQueueLimit = TCustomSocket::kDefaultSendQueueLimit;
  // Gateway mode: the host the hello request goes to ("host" or
  // "host:port"), taken at each Connect.
  std::string GatewayHelloHost = GATEWAY_HELLO_HOST;

  // Callbacks into the owner. Sender of OnError, OnDisconnect,
  // OnConnectError and OnPktParse is this object.
  TOnError OnError;
  TOnHandlePacket OnHandlePacket;
  TNotifyEvent OnDisconnect;
  TNotifyEvent OnConnectError;
  TOnAdvPktParse OnPktParse;

  // The server socket (or none); kept after it closed by itself until the
  // next Connect, Disconnect or destruction.
  const std::shared_ptr<TEventSocket>& MainSocket() const { return MainSocket_; }
  // Gateway mode: the data connection, and the session the last hello
  // reply opened.
  const std::shared_ptr<TEventSocket>& DataSocket() const { return DataSocket_; }
  const std::string& SessionId() const { return SessionId_; }
  const std::string& GatewayHost() const { return GatewayHost_; }
  std::uint16_t GatewayPort() const { return GatewayPort_; }
  std::uint16_t GatewaySeq() const { return GatewaySeq_; }

 protected:
  // Gateway mode: replace the monitor or the data connection with a new
  // request's socket. Virtual so that fuzzers can run the gateway cycle
  // without sockets.
  virtual void ReopenMonitor();
  virtual void ReopenDataSocket();

 private:
  void ReleaseSocket(std::shared_ptr<TEventSocket>& socket);
  void ReportError(TErrorType type, std::uint32_t id);
  void StreamFailed();
  // Fills in what every socket of this object gets: credentials,
  // language, queue limit and the five event handlers.
  void PrepareSocket(TEventSocket& socket);
  // Gateway mode.
  void QueueForGateway(const void* Buffer, std::uint32_t Len);
  void MonitorResponse(const std::uint8_t* Data, std::uint32_t Len);
  bool DropIdleDataSocket(TObject* Sender);
  void DelayMonitor();
  void CancelMonitorDelay();
  void FlushGateway();
  std::shared_ptr<TEventSocket> NewGatewaySocket();
  void GatewayFailed(TErrorType type, std::uint32_t id);
  bool Gateway() const { return ProxyType == P_HTTP; }

  // Socket events.
  void SocketConnected(TObject* Sender);
  void SocketError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg);
  void SocketDisconnected(TObject* Sender);
  void SocketConnectError(TObject* Sender);
  void SocketDataAvailable(TObject* Sender, const void* Buffer, std::uint32_t BufLen);
  void ReleaseOtherSocket(TObject* Sender);

  // Frame being received, header included.
  std::uint8_t RecvBuffer[FLAP_HEADER_SIZE + FLAP_MAX_DATA] = {};
  std::uint16_t RecvCount = 0;
  TFlapHeader FrameHeader{};
  bool HeaderDone = false;

  // Counts ReleaseSockets calls (Connect and Disconnect make one each), so
  // the reassembly can tell that the connection a chunk came from is gone.
  std::uint32_t SocketGeneration = 0;

  std::shared_ptr<TEventSocket> MainSocket_;
  // The gateway's data connection; only the HTTP gateway mode uses it.
  std::shared_ptr<TEventSocket> DataSocket_;

  // Gateway mode. OutQueue holds FLAP packets waiting for the next post;
  // ReadyToSend: DataSocket_ is connected and has no post outstanding.
  TNetBuffer OutQueue;
  bool HelloSent = false;  // the hello request went out for this Connect
  bool ReadyToSend = false;
  bool LoginPending = false;  // the gateway login still has to be posted
  std::string SessionId_;     // 32 lower-case hex digits
  std::string GatewayHost_;
  std::uint16_t GatewayPort_ = 0;
  std::uint16_t GatewaySeq_ = 0;  // number of the last data post
  // The data connection was closed while idle; a new one is opened when
  // something is queued.
  bool DataDropped = false;
  // The request on MainSocket_ is a monitor (not the hello), sent at
  // MonitorSentAt; MonitorGotData: its response brought server data.
  bool MonitorSent = false;
  bool MonitorGotData = false;
  std::chrono::steady_clock::time_point MonitorSentAt{};
  std::uint64_t MonitorDelay = 0;  // timer of the delayed next monitor, 0 when none
};

}  // namespace icq

#pragma once
// The listening side of direct connections: a port finder, the listening
// server with its accept thread, the server object that wraps each accepted
// connection, and the peer socket wrapper TMySocket.
//
// Threads: the accept thread only waits, accepts and hands each accepted
// handle to the main thread (waiting until it has run); every public
// operation and every event runs on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "icq/lang/icq_lang.h"
#include "icq/sock/event_socket.h"
#include "icq/works/icq_types.h"
#include "platform/notification_depth.h"
#include "platform/thread.h"
#include "platform/wake_event.h"

namespace icq {

// The component's port range, one pair for the whole process (main thread).
extern std::uint16_t PortRangeFirst;
extern std::uint16_t PortRangeLast;

// The first port of the range that a stream socket binds to on all local
// addresses; 0 when none does or the range is empty. The port is free again
// when this returns.
std::uint16_t FindFreePort();

// Accept thread: Execute; main thread: Listen, Close, Destroy, DoAccept, DoError.
class TTCPServer : public platform::Thread {
 public:
  using TOnAccept = std::function<void(TObject* Sender, int Handle)>;

  TTCPServer();
  ~TTCPServer() override;

  // Main thread. Binds to all local addresses at Port, listens and starts
  // the accept thread. False (after OnSocketError) when bind or listen fails.
  bool Listen();
  // Main thread. Stops the accept thread; the listening socket is shut.
  void Close();
  // Main thread. Close, no further events, and wait for the accept thread
  // unless called inside one of this server's own events.
  void Destroy();

  int SocketHandle() const { return socket_handle_; }

  std::uint16_t Port = 0;
  int AcceptedHandle = -1;
  int LastErrorCode = 0;
  std::string LastErrorText;
  TICQLangType Language = LANG_EN;
  TOnError OnSocketError;
  // The handler owns the handle; unassigned, the connection is closed.
  TOnAccept OnAccept;

 protected:
  virtual void DoError();
  virtual void DoAccept();
  void Execute() override;  // the accept loop

 private:
  // Records `error` (an errno value) and the text, then reports them.
  void Fail(int error, std::uint32_t text_id);
  void Notify(const std::function<void()>& call);

  int socket_handle_ = -1;  // main thread's view
  bool destroyed_ = false;
  platform::NotificationDepth notifying_;  // main thread: inside this server's own events
  std::mutex fd_mu_;
  int fd_ = -1;               // closed by the accept thread when it ends, or here if it never ran
  platform::WakeEvent wake_;  // signalled by Close
};

// As TTCPServer: the server a TSrvSocket owns.
class TServerSocket : public TTCPServer {};

class TMySocket;

// Main thread only; its server runs the accept thread.
class TSrvSocket {
 public:
  using TOnAccept = std::function<void(TSrvSocket* Sender, std::unique_ptr<TMySocket> Socket)>;

  TSrvSocket();
  ~TSrvSocket();
  TSrvSocket(const TSrvSocket&) = delete;
  TSrvSocket& operator=(const TSrvSocket&) = delete;

  void StartServer(std::uint16_t Port);
  bool StopServer();

  std::shared_ptr<TServerSocket> Server;
  std::uint16_t Port = 0;
  bool Listening = false;
  // A new peer socket, owned by the handler from now on.
  TOnAccept OnAccept;
  TOnError OnSocketError;

 private:
  void HandleAccept(TObject* Sender, int Handle);
  void HandleServerError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg);
};

using TOnSocketData = std::function<void(TObject* Sender, int SocketHandle, const void* Buffer,
                                         std::uint32_t BufLen)>;

// Main thread only; its event socket runs the connection thread.
// One peer connection, accepted or outgoing, never through a proxy. Events
// have the TMySocket as Sender. The owner may destroy it inside its events.
class TMySocket {
 public:
  TMySocket();
  virtual ~TMySocket();
  TMySocket(const TMySocket&) = delete;
  TMySocket& operator=(const TMySocket&) = delete;

  virtual void Connect();
  void AttachHandle(int Handle);
  bool Connected() const { return EventSocket->Connected(); }
  void Disconnect();
  void SendData(const void* Buffer, std::size_t Len) { EventSocket->SendData(Buffer, Len); }
  int GetSocketHandle() const;

  std::string Host;
  std::uint16_t Port = 0;
  std::shared_ptr<TEventSocket> EventSocket;
  int AttachedHandle = -1;

  TNotifyEvent OnConnectError;
  TNotifyEvent OnDisconnect;
  TOnError OnSocketError;
  TOnSocketData OnDataAvailable;
  TNotifyEvent OnConnect;
  TNotifyEvent OnDataSent;
};

}  // namespace icq

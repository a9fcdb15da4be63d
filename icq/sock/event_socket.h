#pragma once
// The socket thread and the buffered event socket.
//
// Threads: the owner's (main) thread calls every public operation and runs
// every notification (Do*) and event; the socket thread only resolves,
// connects, reads, flushes the send queue and hands each notification to
// the main thread, waiting until it has run; a received chunk it hands over
// without waiting, and reads no more until the main thread has handled it.
//
// Ownership: sockets live in std::shared_ptr (platform::Thread::Create). A
// running socket thread holds its own reference, so an owner drops a socket
// with Destroy() and then its pointer, anywhere, even inside one of the
// socket's own events; the object goes away when its thread has ended.
//
// Closing: Disconnect and Destroy stop the run at once, but a connected
// thread first puts what is already queued on the wire (for at most
// kLingerTime, without any event), then closes. Writes are non-blocking and
// the queue holds at most SendQueueLimit bytes; past it the run fails with
// the send-failure error.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "icq/lang/icq_lang.h"
#include "icq/sock/net_buffer.h"
#include "icq/sock/net_util.h"
#include "icq/sock/proxy_protocol.h"
#include "icq/works/icq_types.h"
#include "platform/notification_depth.h"
#include "platform/thread.h"
#include "platform/wake_event.h"

namespace icq {

using TOnDataAvailable =
    std::function<void(TObject* Sender, const void* Buffer, std::uint32_t BufLen)>;

// Socket thread: Execute (lookup, connect, poll, flush, linger); main thread: the rest.
class TCustomSocket : public platform::Thread {
 public:
  // The most one read takes, and one SendData call queues.
  static constexpr std::size_t kChunkSize = 65535;
  // Default for SendQueueLimit.
  static constexpr std::size_t kDefaultSendQueueLimit = 4u << 20;
  // The most queued blocks one send call takes.
  static constexpr std::size_t kMaxGather = 512;
  // How long a closing connection may take to send what was queued.
  static constexpr std::chrono::milliseconds kLingerTime{1000};

  TCustomSocket();
  ~TCustomSocket() override;

  // Main thread. Creates the socket and starts the thread that resolves
  // Host and connects to Port. Does nothing while Active, nor for a socket
  // whose run has already ended (one socket serves one connection).
  void Connect();
  // Main thread. Starts the thread on an accepted connection.
  void AttachHandle(int Handle);
  // Main thread. Ends the run: stop flag, Active false, no further event.
  // The thread sends what is queued (kLingerTime at most) and closes.
  void Disconnect();
  // Main thread. Queues at most 65535 bytes of Buffer; never blocks. True
  // when the bytes were queued on a run that may still carry them; false
  // for an empty buffer, a stopped run, or a queue that would pass
  // SendQueueLimit (which also ends the run with EM_SEND_FAILED).
  bool SendData(const void* Buffer, std::size_t Len);
  bool SendStr(const std::string& Text) { return SendData(Text.data(), Text.size()); }
  // Main thread. Has the thread send what is queued now, even while a chunk
  // it handed over is still being handled (then it otherwise waits for its end).
  void SendNow();
  // Main thread. What the owner does instead of deleting: ends the run as
  // Disconnect does, silences every further event and waits for the thread
  // to end (which takes at most kLingerTime once it is connected). It does
  // not wait inside one of the socket's own notifications (the thread is
  // waiting for that notification), nor while the thread is in a name
  // lookup, which cannot be cut short: the thread then ends, silent, by
  // itself and frees the object.
  void Destroy();

  int SocketHandle() const { return socket_handle_; }  // -1 when none
  bool Connected() const { return connected_.load(); }
  bool Active() const { return active_; }
  bool ClientMode() const { return client_mode_; }
  bool Destroyed() const { return destroyed_; }

  // Set by the owner before Connect.
  std::string Host;
  std::uint16_t Port = 0;
  TICQLangType Language = LANG_EN;
  // The most bytes the send queue may hold.
  std::size_t SendQueueLimit = kDefaultSendQueueLimit;
  // False for an owner that never listens for the empty-queue notification:
  // the thread then does not hand it to the main thread at all, which saves
  // a round trip between the threads per emptying.
  bool ReportDataSent = true;

  // Written by the thread before the notification that reports them.
  TIPAddress RemoteIP = kNoAddress;
  int LastErrorCode = 0;  // errno of the last failure, 0 for protocol failures
  std::string LastErrorText;
  const void* RecvData = nullptr;  // chunk being delivered by DoDataAvailable
  std::uint32_t RecvLen = 0;

  TNetBuffer SendQueue;

 protected:
  // Notifications, run on the main thread.
  virtual void DoError() { Disconnect(); }
  virtual void DoConnect() {}
  virtual void DoConnectError() { Disconnect(); }
  virtual void DoDisconnect() { Disconnect(); }
  virtual void DoDataAvailable() {}
  virtual void DoDataSent() {}

  void Execute() override;  // the thread body: ThreadMain
  void ThreadMain();

  // Sets LastErrorCode and LastErrorText from a catalogue text.
  void SetError(int code, std::uint32_t text_id, const std::string& detail = {});
  // Socket thread: ResolveHost, marked so that Destroy does not wait for it;
  // kNoAddress without a lookup once the run is stopped.
  TIPAddress Lookup(const std::string& Name, int* error = nullptr);

 private:
  void Notify(void (TCustomSocket::*notification)());
  // Socket thread: hands the received chunk to the main thread without
  // waiting for it to be handled, so the answers to the chunk before it go
  // out meanwhile. The connection is not read again until it is handled.
  void HandOver(std::uint32_t len);
  // Socket thread: waits until the chunk handed over is handled (or the run
  // is stopped), so later notifications come after the data before them.
  void FinishHandOver();
  // Main thread: moves what was queued while handling a chunk to the send
  // queue, under one lock for the lot.
  void FlushStaged();
  // Socket thread: connects the handle, waking early on Disconnect. Returns
  // 0 or the errno of the failure.
  int ConnectHandle();
  // Socket thread: writes what the socket takes now; false after a failure
  // (reported).
  bool FlushSendQueue();
  // Socket thread: the empty-queue notification, once per emptying.
  void NotifyIfSent();
  // Socket thread, after a stop: sends what is queued, bounded, then
  // half-closes.
  void Linger();
  void Wake() { wake_.Signal(); }
  void CloseOwnHandle();

  int socket_handle_ = -1;  // main thread's view
  bool active_ = false;
  bool client_mode_ = false;
  bool destroyed_ = false;
  platform::NotificationDepth notifying_;  // main thread: inside this socket's notifications
  std::atomic<bool> connected_{false};

  // The handle the thread works on. The thread closes it when it ends, so a
  // handle number is never reused while the thread may still touch it;
  // Disconnect only shuts the connection down. Guarded by fd_mu_.
  std::mutex fd_mu_;
  int fd_ = -1;
  platform::WakeEvent wake_;                // queued data or stop
  std::atomic<bool> sleeping_{false};       // the thread blocks until woken
  std::atomic<bool> resolving_{false};      // the thread is in a name lookup
  std::atomic<bool> overflow_{false};       // SendData found the queue full
  bool failed_ = false;                     // socket thread: the run ended on an error
  bool sent_notified_ = false;              // guarded by SendQueue's lock
  std::vector<unsigned char> send_buffer_;  // socket thread's private copy of a block
  std::vector<unsigned char> recv_buffer_;  // the chunk read last
  std::atomic<bool> in_flight_{false};      // a chunk is handed over and not yet handled
  // Main thread, while handling a chunk: sends wait here, unlocked, and go
  // to the send queue together at its end (they would not leave before it
  // anyway), so the threads do not trade the queue's lock for every packet.
  bool staging_ = false;
  TNetBuffer staged_;
  std::size_t queued_before_ = 0;  // the send queue's size when the chunk came; it only shrinks
};

// Socket thread: resolves DestHost before connecting; main thread: the rest.
class TProxySocket : public TCustomSocket {
 public:
  // Set by the owner before Connect.
  std::string DestHost;
  std::uint16_t DestPort = 0;
  std::string AuthUser;
  std::string AuthPass;
  bool UseAuth = false;
  bool RemoteResolve = false;
  // Main thread: no proxy stage is pending.
  bool Negotiated = false;

  TIPAddress DestIP = kNoAddress;  // DestHost resolved by the thread

 protected:
  void Execute() override;
};

// Main thread: every notification and event; the socket thread only hands them over.
class TEventSocket : public TProxySocket {
 public:
  // Events, fired on the main thread with the socket as Sender.
  TNotifyEvent OnConnect;
  TOnError OnSocketError;
  TNotifyEvent OnDisconnect;
  TNotifyEvent OnConnectError;
  TOnDataAvailable OnDataAvailable;
  TNotifyEvent OnDataSent;

 protected:
  void DoError() override;
  void DoConnect() override;
  void DoConnectError() override;
  void DoDisconnect() override;
  void DoDataAvailable() override;
  void DoDataSent() override;
  // The gateway socket announces the TCP connection itself.
  virtual bool AnnouncesTcpConnect() const { return false; }
  bool Live() const { return !Destroyed(); }
  // What the proxy is asked to reach, from the fields above.
  TProxyTarget Target() const;
  // Hands on the bytes of the current chunk after a proxy reply's last byte.
  void PassRest(std::size_t used);
};

}  // namespace icq

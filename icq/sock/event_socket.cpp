#include "icq/sock/event_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/main_thread_check.h"
#include "platform/secure_wipe.h"

namespace icq {

TCustomSocket::TCustomSocket() = default;

TCustomSocket::~TCustomSocket() {
  // No thread runs any more: it held a reference until it ended.
  if (fd_ != -1) close(fd_);
}

void TCustomSocket::SetError(int code, std::uint32_t text_id, const std::string& detail) {
  LastErrorCode = code;
  LastErrorText = ICQLanguageText(Language, text_id) + detail;
}

void TCustomSocket::Connect() {
  PLATFORM_DCHECK_MAIN_THREAD();
  if (active_ || Started()) return;
  active_ = true;
  client_mode_ = true;
  connected_ = false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    SetError(LastSocketError(), EM_SOCKET_FAILED);
    DoError();
    return;
  }
  {
    std::lock_guard lock(fd_mu_);
    fd_ = fd;
  }
  socket_handle_ = fd;
  Resume();
}

void TCustomSocket::AttachHandle(int Handle) {
  PLATFORM_DCHECK_MAIN_THREAD();
  if (active_ || Started()) return;
  active_ = true;
  client_mode_ = false;
  connected_ = false;
  {
    std::lock_guard lock(fd_mu_);
    fd_ = Handle;
  }
  socket_handle_ = Handle;
  Resume();
}

void TCustomSocket::Disconnect() {
  PLATFORM_DCHECK_MAIN_THREAD();
  FlushStaged();  // what was queued goes out before the close
  if (!Terminated()) Terminate();
  // The thread never blocks anywhere but in poll() on the wake-up descriptor
  // (or in a name lookup): woken, it sends what is queued and closes.
  socket_handle_ = -1;
  active_ = false;
  Wake();
}

void TCustomSocket::Destroy() {
  PLATFORM_DCHECK_MAIN_THREAD();
  destroyed_ = true;
  Disconnect();
  // After Terminate: a thread that has not yet marked a lookup now sees the
  // stop and skips it.
  if (!notifying_.Inside() && platform::Loop().IsMainThread() && !resolving_) WaitFor();
}

bool TCustomSocket::SendData(const void* Buffer, std::size_t Len) {
  PLATFORM_DCHECK_MAIN_THREAD();
  if (Len == 0 || Terminated()) return false;
  bool queued = false;
  if (staging_) {
    if (queued_before_ + staged_.TotalSize() + std::min(Len, kChunkSize) <= SendQueueLimit) {
      staged_.AddData(Buffer, Len);
      queued = true;
    }
  } else {
    std::lock_guard lock(SendQueue);
    if (SendQueue.TotalSize() + std::min(Len, kChunkSize) <= SendQueueLimit) {
      sent_notified_ = false;
      SendQueue.AddData(Buffer, Len);
      queued = true;
    }
  }
  if (!queued) {
    // The peer is not taking what we send: the thread ends the run.
    overflow_ = true;
    Wake();
    return false;
  }
  // While staging the thread is busy with this chunk, not asleep.
  if (!staging_ && sleeping_.exchange(false)) Wake();
  return true;
}

void TCustomSocket::SendNow() {
  FlushStaged();
  Wake();
}

void TCustomSocket::FlushStaged() {
  if (staged_.Empty()) return;
  std::lock_guard lock(SendQueue);
  sent_notified_ = false;
  SendQueue.TakeAll(staged_);
  queued_before_ = SendQueue.TotalSize();
}

void TCustomSocket::Notify(void (TCustomSocket::*notification)()) {
  FinishHandOver();
  if (Terminated()) return;
  Synchronize([this, notification] {
    // Handed over before the owner stopped the run: the owner has moved on.
    if (Terminated()) return;
    platform::NotificationDepth::Scope scope(notifying_);
    (this->*notification)();
  });
}

void TCustomSocket::HandOver(std::uint32_t len) {
  const unsigned char* data = recv_buffer_.data();
  // The task keeps the socket, and so the buffer, alive until it has run.
  std::shared_ptr<platform::Thread> self = weak_from_this().lock();
  if (!self) {
    // Not owned through a shared pointer: handled while the thread waits.
    Synchronize([this, data, len] {
      if (Terminated()) return;
      platform::NotificationDepth::Scope scope(notifying_);
      RecvData = data;
      RecvLen = len;
      DoDataAvailable();
    });
    return;
  }
  in_flight_.store(true, std::memory_order_release);
  platform::Loop().HandOver([this, self = std::move(self), data, len] {
    if (!Terminated()) {
      {
        std::lock_guard lock(SendQueue);
        queued_before_ = SendQueue.TotalSize();
      }
      platform::NotificationDepth::Scope scope(notifying_);
      RecvData = data;
      RecvLen = len;
      staging_ = true;
      DoDataAvailable();
      staging_ = false;
      FlushStaged();
    }
    in_flight_.store(false, std::memory_order_release);
    Wake();
  });
}

void TCustomSocket::FinishHandOver() {
  while (in_flight_.load(std::memory_order_acquire) && !Terminated()) {
    pollfd fd = {wake_.Fd(), POLLIN, 0};
    if (poll(&fd, 1, -1) < 0 && errno != EINTR) return;
    wake_.Drain();
  }
}

void TCustomSocket::CloseOwnHandle() {
  std::lock_guard lock(fd_mu_);
  if (fd_ != -1) close(fd_);
  fd_ = -1;
}

void TCustomSocket::Execute() { ThreadMain(); }

TIPAddress TCustomSocket::Lookup(const std::string& Name, int* error) {
  resolving_ = true;
  TIPAddress address = kNoAddress;
  if (!Terminated()) address = ResolveHost(Name, error);
  resolving_ = false;
  return address;
}

int TCustomSocket::ConnectHandle() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(Port);
  addr.sin_addr.s_addr = RemoteIP;
  // Connect without blocking so that Disconnect can cut a slow attempt
  // short; the socket stays non-blocking for the sends.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  int error = 0;
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = errno;
    while (error == EINPROGRESS || error == EINTR) {
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_.Fd(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return errno;
      if (Terminated()) return ECONNABORTED;
      if (fds[1].revents & POLLIN) wake_.Drain();
      if (fds[0].revents == 0) continue;
      socklen_t len = sizeof error;
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    }
  }
  return error;
}

void TCustomSocket::ThreadMain() {
  struct Closer {
    TCustomSocket* socket;
    ~Closer() { socket->CloseOwnHandle(); }
  } closer{this};

  if (client_mode_) {
    // A run stopped before it connected ends here without any event.
    if (Terminated()) return;
    int error = 0;
    RemoteIP = Lookup(Host, &error);
    if (Terminated()) return;
    if (RemoteIP == kNoAddress) {
      if (!Terminated()) {
        SetError(error, EM_RESOLVE_FAILED);
        Notify(&TCustomSocket::DoError);
      }
      return;
    }
    if (const int error = ConnectHandle(); error != 0) {
      if (!Terminated()) {
        SetError(error, EM_CONNECT_FAILED);
        Notify(&TCustomSocket::DoConnectError);
      }
      return;
    }
  } else {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  // Small packets leave at once: a reply must not wait for the ACK of the
  // packet before it.
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  connected_ = true;
  Notify(&TCustomSocket::DoConnect);

  recv_buffer_.resize(kChunkSize);
  while (!Terminated()) {
    if (overflow_) {
      SetError(ENOBUFS, EM_SEND_FAILED);
      failed_ = true;
      Notify(&TCustomSocket::DoError);
      return;
    }
    // While the main thread handles a chunk the connection is not read:
    // the bot reads no faster than it answers.
    const bool busy = in_flight_.load(std::memory_order_acquire);
    bool want_write;
    bool owe_notice;
    {
      std::lock_guard lock(SendQueue);
      want_write = !SendQueue.Empty();
      // The empty-queue notification waits until the chunk in hand is
      // handled: it may queue more.
      owe_notice = !want_write && !sent_notified_ && !busy;
      // Block only when there is nothing to send and no empty-queue
      // notification owed; SendData and Disconnect wake the wait. With a
      // chunk in the main thread's hands, its end wakes the wait instead,
      // so the answers to a whole chunk leave together.
      if (!want_write && !owe_notice && !busy) sleeping_ = true;
    }
    // Not polled at all when there is nothing to do with it: a hang-up
    // would wake every poll.
    const bool use_fd = !busy || want_write;
    pollfd fds[2] = {{use_fd ? fd_ : -1,
                      static_cast<short>((busy ? 0 : POLLIN) | (want_write ? POLLOUT : 0)), 0},
                     {wake_.Fd(), POLLIN, 0}};
    const int ready = poll(fds, 2, owe_notice ? 0 : -1);
    sleeping_ = false;
    if (ready < 0 && errno != EINTR) {
      if (!Terminated()) {
        SetError(errno, EM_RECV_FAILED);
        failed_ = true;
        Notify(&TCustomSocket::DoError);
      }
      return;
    }
    if (fds[1].revents & POLLIN) wake_.Drain();
    if (Terminated()) break;
    const short revents = ready > 0 && use_fd ? fds[0].revents : 0;
    const bool broken = revents & (POLLERR | POLLHUP);
    const bool readable = !busy && (revents & (POLLIN | POLLHUP | POLLERR));
    // Reading never holds writing back: what the socket takes goes out in
    // every pass in which it can. A connection that broke under queued data
    // is a send failure, as a blocked send would see, so then writing comes
    // first. Otherwise the next chunk is handed over first, and the answers
    // to the last one go out while the main thread works on it.
    if (want_write && broken && !FlushSendQueue()) return;
    if (readable) {
      const ssize_t n = recv(fd_, recv_buffer_.data(), recv_buffer_.size(), 0);
      if (n == 0) {
        if (!Terminated()) Notify(&TCustomSocket::DoDisconnect);
        return;
      }
      if (n < 0) {
        const int error = errno;
        if (error != EINTR && error != EAGAIN) {
          if (Terminated()) return;
          if (error == ECONNRESET || error == ECONNABORTED) {
            Notify(&TCustomSocket::DoDisconnect);
            return;
          }
          SetError(error, EM_RECV_FAILED);
          failed_ = true;
          Notify(&TCustomSocket::DoError);
          return;
        }
      } else {
        HandOver(static_cast<std::uint32_t>(n));
        if (Terminated()) break;
      }
    }
    if (want_write && !broken && (revents & POLLOUT) && !FlushSendQueue()) return;
    if (!readable && !busy) NotifyIfSent();
  }
  Linger();
}

bool TCustomSocket::FlushSendQueue() {
  // Everything queued goes out in one call where the socket takes it, so
  // the packets of one burst share segments. The blocks are sent in place:
  // only this thread drops them, and SendData only appends.
  iovec parts[kMaxGather];
  for (;;) {
    if (Terminated()) return true;
    std::size_t count;
    {
      std::lock_guard lock(SendQueue);
      count = SendQueue.PeekBlocks(parts, kMaxGather);
    }
    if (count == 0) return true;
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    // Outside the lock, so SendData never waits for the network.
    const ssize_t sent = sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return true;
      if (Terminated()) return true;
      SetError(error, EM_SEND_FAILED);
      failed_ = true;
      Notify(&TCustomSocket::DoError);
      return false;
    }
    std::lock_guard lock(SendQueue);
    SendQueue.Consume(static_cast<std::size_t>(sent));
  }
}

void TCustomSocket::NotifyIfSent() {
  bool notify = false;
  {
    std::lock_guard lock(SendQueue);
    if (SendQueue.Empty() && !sent_notified_) {
      sent_notified_ = true;
      notify = true;
    }
  }
  if (notify && ReportDataSent) Notify(&TCustomSocket::DoDataSent);
}

void TCustomSocket::Linger() {
  if (failed_ || !connected_ || fd_ == -1) return;
  const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  std::vector<unsigned char>& out = send_buffer_;
  if (out.size() < kChunkSize) out.resize(kChunkSize);
  for (;;) {
    std::uint32_t n;
    {
      std::lock_guard lock(SendQueue);
      n = SendQueue.PeekData(out.data());
    }
    if (n < 1) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd = {fd_, POLLOUT, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (!(fd.revents & POLLOUT)) {
      if (fd.revents & (POLLERR | POLLHUP)) break;
      continue;
    }
    const ssize_t sent = send(fd_, out.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;
    }
    std::lock_guard lock(SendQueue);
    if (SendQueue.Advance(static_cast<std::uint16_t>(sent))) SendQueue.DropHead();
  }
  // End of stream after the last byte. Unread input is dropped first: a
  // close with unread data would reset the connection, and a reset may make
  // the peer discard what we sent.
  shutdown(fd_, SHUT_WR);
  while (recv(fd_, out.data(), out.size(), MSG_DONTWAIT) > 0) {
  }
}

void TProxySocket::Execute() {
  if (!RemoteResolve) DestIP = Lookup(DestHost);
  TCustomSocket::Execute();
}

TProxyTarget TEventSocket::Target() const {
  TProxyTarget target;
  target.DestHost = DestHost;
  target.DestIP = DestIP;
  target.DestPort = DestPort;
  target.AuthUser = AuthUser;
  target.AuthPass = AuthPass;
  target.UseAuth = UseAuth;
  target.RemoteResolve = RemoteResolve;
  return target;
}

void TEventSocket::PassRest(std::size_t used) {
  // Not after the owner has ended the connection from its OnConnect.
  if (used >= RecvLen || Terminated()) return;
  RecvData = static_cast<const unsigned char*>(RecvData) + used;
  RecvLen -= static_cast<std::uint32_t>(used);
  DoDataAvailable();
}

void TEventSocket::DoError() {
  TProxySocket::DoError();
  if (Live() && OnSocketError) OnSocketError(this, ERR_SOCKET, LastErrorText);
}

void TEventSocket::DoConnect() {
  if ((Negotiated || AnnouncesTcpConnect()) && Live() && OnConnect) OnConnect(this);
  TProxySocket::DoConnect();
}

void TEventSocket::DoConnectError() {
  TProxySocket::DoConnectError();
  if (Live() && OnConnectError) OnConnectError(this);
}

void TEventSocket::DoDisconnect() {
  TProxySocket::DoDisconnect();
  if (Live() && OnDisconnect) OnDisconnect(this);
}

void TEventSocket::DoDataAvailable() {
  if (Negotiated) {
    if (Live() && OnDataAvailable) OnDataAvailable(this, RecvData, RecvLen);
  } else {
    TProxySocket::DoDataAvailable();
  }
}

void TEventSocket::DoDataSent() {
  if (Live() && OnDataSent) OnDataSent(this);
}

}  // namespace icq

/*
 * Finds a free port, listens, and turns each accepted descriptor into a TMySocket. TTCPServer's
 * accept thread polls the listening socket and a wake event, then accepts. It hands each
 * descriptor to the main thread through AcceptedHandle and Synchronize, waiting until DoAccept has
 * run. Close and that thread share the listening descriptor under fd_mu_. TSrvSocket wires the
 * server's events to its own, and TMySocket relays its event socket's events with itself as
 * sender.
 */
#include "icq/sock/tcp_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/main_thread_check.h"

namespace icq {

std::uint16_t PortRangeFirst = 3000;
std::uint16_t PortRangeLast = 50000;

namespace {

constexpr int kBacklog = 5;

bool BindAny(int fd, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

std::uint16_t FindFreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return 0;
  const std::uint16_t first = PortRangeFirst;
  const std::uint16_t last = PortRangeLast;
  std::uint16_t found = 0;
  if (last >= first) {
    // A 32-bit counter lets a range ending at 65535 stop instead of wrapping to 0 and looping
    // forever.
    for (std::uint32_t port = first; port <= last; ++port) {
      // A failed bind leaves the socket unbound, so the same socket can try the next port.
      if (BindAny(fd, static_cast<std::uint16_t>(port))) {
        found = static_cast<std::uint16_t>(port);
        break;
      }
    }
  }
  close(fd);
  return found;
}

TTCPServer::TTCPServer() = default;

TTCPServer::~TTCPServer() {
  if (fd_ != -1) close(fd_);
}

void TTCPServer::Fail(int error, std::uint32_t text_id) {
  LastErrorCode = error;
  LastErrorText = ICQLanguageText(Language, text_id);
  DoError();
}

bool TTCPServer::Listen() {
  PLATFORM_DCHECK_MAIN_THREAD();
  if (Started()) return socket_handle_ != -1;  // one run per server object
  if (socket_handle_ != -1) return true;
  // A listening socket that never blocks: the thread waits in poll, so a
  // connection gone before accept cannot stall it.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd != -1) {
    std::lock_guard lock(fd_mu_);
    fd_ = fd;
  }
  socket_handle_ = fd;
  // On failure, Fail reaches DoError, whose Close closes fd_ because the thread never started.
  if (fd == -1 || !BindAny(fd, Port)) {
    Fail(errno, EM_BIND_FAILED);
    return false;
  }
  if (listen(fd, kBacklog) != 0) {
    Fail(errno, EM_LISTEN_FAILED);
    return false;
  }
  Resume();
  return true;
}

void TTCPServer::Close() {
  PLATFORM_DCHECK_MAIN_THREAD();
  if (!Terminated()) Terminate();
  {
    std::lock_guard lock(fd_mu_);
    if (fd_ != -1) {
      if (Started()) {
        // The running thread may be polling fd_. Shutdown wakes it without freeing the descriptor
        // number, and the thread's Closer closes it.
        shutdown(fd_, SHUT_RDWR);  // the accept thread closes it
      } else {
        close(fd_);
        fd_ = -1;
      }
    }
  }
  socket_handle_ = -1;
  wake_.Signal();
}

void TTCPServer::Destroy() {
  PLATFORM_DCHECK_MAIN_THREAD();
  destroyed_ = true;
  Close();
  // Inside one of this server's events, the accept thread is blocked waiting for that event, so
  // waiting for it here would never return.
  if (!notifying_.Inside() && platform::Loop().IsMainThread()) WaitFor();
}

void TTCPServer::Notify(const std::function<void()>& call) {
  // The accept thread waits until the call has run, so capturing call by reference holds. The
  // depth scope tells Destroy that it is inside an event.
  Synchronize([this, &call] {
    platform::NotificationDepth::Scope scope(notifying_);
    call();
  });
}

void TTCPServer::DoError() {
  Close();
  if (!destroyed_ && OnSocketError) OnSocketError(this, ERR_SOCKET, LastErrorText);
}

// Without a taker, or after Destroy, the descriptor is closed rather than left open.
void TTCPServer::DoAccept() {
  if (!destroyed_ && OnAccept)
    OnAccept(this, AcceptedHandle);
  else
    close(AcceptedHandle);  // nobody takes it
}

void TTCPServer::Execute() {
  // Closes the listening socket on every way out, early returns included, under the lock Close
  // takes.
  struct Closer {
    TTCPServer* server;
    ~Closer() {
      std::lock_guard lock(server->fd_mu_);
      if (server->fd_ != -1) close(server->fd_);
      server->fd_ = -1;
    }
  } closer{this};

  int error = 0;
  while (!Terminated()) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.Fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      error = errno;
      break;
    }
    if (fds[1].revents & POLLIN) wake_.Drain();
    // Checked after draining, so a Close during poll ends the loop without accepting.
    if (Terminated()) return;
    if (fds[0].revents == 0) continue;
    const int handle = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (handle == -1) {
      // Nothing waiting after all, or a client that gave up before accept.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      error = errno;
      break;
    }
    AcceptedHandle = handle;
    Notify([this] { DoAccept(); });
  }
  // An exit caused by Close reports nothing; any other exit reports the saved errno.
  if (Terminated()) return;
  Notify([this, error] { Fail(error, EM_ACCEPT_FAILED); });
}

TSrvSocket::TSrvSocket() : Server(platform::Thread::Create<TServerSocket>()) {
  Server->OnAccept = [this](TObject* sender, int handle) { HandleAccept(sender, handle); };
  Server->OnSocketError = [this](TObject* sender, TErrorType type, const std::string& text) {
    HandleServerError(sender, type, text);
  };
}

TSrvSocket::~TSrvSocket() {
  // The accept thread, if it runs, ends by itself and frees the server.
  Server->Destroy();
  StopServer();
}

void TSrvSocket::StartServer(std::uint16_t port) {
  Server->Port = port;
  Port = port;
  Listening = Server->Listen();
}

bool TSrvSocket::StopServer() {
  Server->Close();
  Listening = false;
  return true;
}

void TSrvSocket::HandleAccept(TObject*, int Handle) {
  if (!OnAccept) {
    close(Handle);
    return;
  }
  auto socket = std::make_unique<TMySocket>();
  socket->AttachHandle(Handle);
  // Copied so the handler stays alive for its call even if it reassigns OnAccept.
  auto handler = OnAccept;
  handler(this, std::move(socket));
}

void TSrvSocket::HandleServerError(TObject* Sender, TErrorType ErrorType,
                                   const std::string& ErrorMsg) {
  if (OnSocketError) OnSocketError(Sender, ErrorType, ErrorMsg);
}

TMySocket::TMySocket() : EventSocket(platform::Thread::Create<TEventSocket>()) {
  // Each relay copies the handler before calling it, so the handler may
  // destroy this TMySocket; the event socket itself outlives the call.
  TEventSocket* es = EventSocket.get();
  es->OnConnectError = [this](TObject*) {
    if (auto handler = OnConnectError) handler(this);
  };
  es->OnConnect = [this](TObject*) {
    if (auto handler = OnConnect) handler(this);
  };
  // es is captured so Disconnect still reaches the event socket when the handler has destroyed
  // this TMySocket.
  es->OnDisconnect = [this, es](TObject*) {
    if (auto handler = OnDisconnect) handler(this);
    es->Disconnect();
  };
  es->OnSocketError = [this](TObject*, TErrorType type, const std::string& text) {
    if (auto handler = OnSocketError) handler(this, type, text);
  };
  es->OnDataAvailable = [this](TObject*, const void* buffer, std::uint32_t len) {
    if (auto handler = OnDataAvailable) handler(this, GetSocketHandle(), buffer, len);
  };
  es->OnDataSent = [this](TObject*) {
    if (auto handler = OnDataSent) handler(this);
  };
}

TMySocket::~TMySocket() { EventSocket->Destroy(); }

void TMySocket::Connect() {
  if (EventSocket->Connected()) return;
  EventSocket->DestHost = Host;
  EventSocket->DestPort = Port;
  // No proxy stands between, so the path counts as open as soon as TCP connects.
  EventSocket->Negotiated = true;
  EventSocket->Host = Host;
  EventSocket->Port = Port;
  EventSocket->Connect();
}

void TMySocket::AttachHandle(int Handle) {
  AttachedHandle = Handle;
  EventSocket->Negotiated = true;
  EventSocket->AttachHandle(Handle);
}

void TMySocket::Disconnect() {
  if (EventSocket->Connected()) EventSocket->Disconnect();
}

int TMySocket::GetSocketHandle() const {
  // The attached descriptor wins, so an accepted connection reports the handle it was given.
  return AttachedHandle != -1 ? AttachedHandle : EventSocket->SocketHandle();
}

}  // namespace icq

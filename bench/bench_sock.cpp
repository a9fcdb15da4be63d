// Socket thread costs: idle CPU, SendData-to-peer latency, throughput beside
// a plain blocking send/recv loop, and memory per queued packet.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "icq/sock/event_socket.h"
#include "platform/main_loop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback listener on a port the kernel picks: the address is bound with port 0, and
// getsockname reads back the port that was chosen.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 4);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd); }
};

// User plus system time of the whole process, so the socket's thread is counted together with the
// main thread.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto sec = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

// A connected event socket and the accepted peer descriptor.
struct Pair {
  Listener listener;
  std::shared_ptr<icq::TEventSocket> socket = platform::Thread::Create<icq::TEventSocket>();
  int peer = -1;
  std::atomic<std::uint64_t> sent_events{0};
  // Connects, accepts the peer, then pumps the main loop until the first OnDataSent or five
  // seconds, so a benchmark starts after that first notification.
  Pair() {
    socket->Host = "127.0.0.1";
    socket->Port = listener.port;
    socket->Negotiated = true;
    // Counts OnDataSent notifications; the benchmarks pump the main loop to let them arrive.
    socket->OnDataSent = [this](icq::TObject*) { ++sent_events; };
    socket->Connect();
    peer = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    platform::Loop().PumpUntil([this] { return sent_events > 0; }, 5000ms);
  }
  ~Pair() {
    socket->Destroy();
    close(peer);
  }
};

// Stops early on error or end of stream, leaving the buffer only partly filled.
void RecvExactly(int fd, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, buf + got, n - got, 0);
    if (r <= 0) return;
    got += static_cast<std::size_t>(r);
  }
}

// CPU spent by the process while a connected socket idles for range(0) seconds, as a percentage of
// one core.
void BM_IdleConnectedSocketCpu(benchmark::State& state) {
  const auto seconds = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    Pair pair;
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(seconds);  // the main thread idles too
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    // For example, 0.05 s of CPU over 10 s of wall time reads as 0.5.
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["wall_s"] = wall;
  }
}
BENCHMARK(BM_IdleConnectedSocketCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

// Time from SendData until the peer holds all 50 bytes, sampled per call; percentiles come from
// the sorted samples.
void BM_SendDataToPeerLatency(benchmark::State& state) {
  Pair pair;
  char payload[50] = {};
  char buf[50];
  std::vector<double> samples;
  samples.reserve(20000);
  for (auto _ : state) {
    const auto before = pair.sent_events.load();
    const auto t0 = Clock::now();
    pair.socket->SendData(payload, sizeof payload);
    RecvExactly(pair.peer, buf, sizeof buf);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    state.PauseTiming();
    // Let the empty-queue notification through before the next round.
    platform::Loop().PumpUntil([&] { return pair.sent_events.load() > before; }, 1000ms);
    state.ResumeTiming();
  }
  std::sort(samples.begin(), samples.end());
  // With 20000 samples, p50 is index 10000 and p99 index 19800.
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}
BENCHMARK(BM_SendDataToPeerLatency)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// 64 << 20 is 67108864 bytes; 50-byte chunks make 1342177 calls (67108850 bytes), 65535-byte
// chunks 1024 calls.
constexpr std::size_t kTotalBytes = 64 << 20;

// Drains `fd` on a thread until `total` bytes have arrived.
std::thread Drain(int fd, std::size_t total, std::atomic<bool>& done) {
  // `done` is captured by reference, so the caller must join before it goes out of scope; it is
  // set on end of stream or error too, so a waiter is not left hanging.
  return std::thread([fd, total, &done] {
    std::vector<char> buf(1 << 20);
    std::size_t got = 0;
    while (got < total) {
      const ssize_t r = recv(fd, buf.data(), buf.size(), 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    done = true;
  });
}

// SendData queues the data, the drain thread reads the peer, and the loop is pumped every 256
// calls while sending.
void BM_ThroughputEventSocket(benchmark::State& state) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  const std::size_t calls = kTotalBytes / chunk;
  std::vector<char> data(chunk, 'x');
  for (auto _ : state) {
    Pair pair;
    std::atomic<bool> done{false};
    std::thread reader = Drain(pair.peer, calls * chunk, done);
    for (std::size_t i = 0; i < calls; ++i) {
      pair.socket->SendData(data.data(), chunk);
      if (i % 256 == 255) platform::Loop().PumpPending();  // notifications go through
    }
    // The reader's end does not wake the loop: a ticking timer re-checks it.
    auto& loop = platform::Loop();
    const auto tick = loop.AddTimer(1ms, [] {});
    loop.PumpUntil([&] { return done.load(); }, 60000ms);
    // The tick timer is removed before the join so it stops firing once the reader is done.
    loop.RemoveTimer(tick);
    reader.join();
  }
  // Counts whole chunks only, calls * chunk, which can be a little less than kTotalBytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * calls * chunk));
}
// Real time, because the work runs on the socket and reader threads rather than in this thread's
// CPU time.
BENCHMARK(BM_ThroughputEventSocket)
    ->Arg(50)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Baseline: the same bytes written from this thread to a blocking socket, with no event socket or
// main loop between.
void BM_ThroughputPlainBlockingSend(benchmark::State& state) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  const std::size_t calls = kTotalBytes / chunk;
  std::vector<char> data(chunk, 'x');
  for (auto _ : state) {
    Listener listener;
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int peer = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    std::atomic<bool> done{false};
    std::thread reader = Drain(peer, calls * chunk, done);
    for (std::size_t i = 0; i < calls; ++i) {
      std::size_t off = 0;
      // send may take part of a chunk, so its return is added until the chunk is out; MSG_NOSIGNAL
      // keeps a closed peer from raising SIGPIPE.
      while (off < chunk)
        off += static_cast<std::size_t>(send(client, data.data() + off, chunk - off, MSG_NOSIGNAL));
    }
    // Joining before closing lets the reader take every byte first.
    reader.join();
    close(client);
    close(peer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * calls * chunk));
}
BENCHMARK(BM_ThroughputPlainBlockingSend)
    ->Arg(50)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Heap growth per 50-byte AddData, from glibc's mallinfo2 in-use bytes around 100000 appends, with
// malloc_trim first lowering the baseline; for example 6400000 bytes of growth reads as 64 per
// packet.
void BM_MemoryPerQueued50BytePacket(benchmark::State& state) {
  constexpr std::size_t kPackets = 100000;
  char packet[50] = {};
  for (auto _ : state) {
    icq::TNetBuffer queue;
    malloc_trim(0);
    const auto before = mallinfo2().uordblks;
    {
      // TNetBuffer is locked as a mutex around AddData and Clear.
      std::lock_guard lock(queue);
      for (std::size_t i = 0; i < kPackets; ++i) queue.AddData(packet, sizeof packet);
    }
    const auto after = mallinfo2().uordblks;
    state.counters["bytes_per_packet"] = static_cast<double>(after - before) / kPackets;
    std::lock_guard lock(queue);
    queue.Clear();
  }
}
BENCHMARK(BM_MemoryPerQueued50BytePacket)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// The session core against raw baselines in the same run:
//   - a request round trip through a session (decode, queue, a placeholder
//     executor, reply) against a raw write and read of the same bytes over
//     loopback, both ping-pong in one thread;
//   - OidMap in distributed mode (toLocal of new and of known ids, toGlobal)
//     against std::map doing the same.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "common/Dispatch/dispatcher.h"
#include "common/doccache/stub/dcstub.h"
#include "common/fulltext/stub/ftstub.h"
#include "kit/smoke.h"
#include "server/kvserver/kvdbstub.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/oidmap.h"
#include "server/kvserver/writer.h"

namespace {

// Encodes v as four bytes, least significant first; le(18), for example, gives the bytes 18, 0, 0,
// 0.
std::string le(uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k));
  return out;
}

// A request of code 92 (directory request, not built yet) with one
// counted text, and the placeholder's reply (error 37): the session's own
// cost without any database work.
const std::string kRequest = le(18) + le(1) + le(92) + le(2) + std::string("q\0", 2);
// In both messages the first field equals the message's total size: the request is four 4-byte
// fields plus two text bytes, 16 + 2 = 18, and the reply is four fields, 16.
const std::string kReply = le(16) + le(1) + le(92) + le(37);

// Callers write return fail(...), so the benchmark function stops right after the skip is
// recorded.
void fail(benchmark::State& state, const char* what) { state.SkipWithError(what); }

// A connected TCP pair over 127.0.0.1 with Nagle off on both ends.
bool tcpPair(int& a, int& b) {
  // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname reads
  // that port back into addr before connect uses it.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(l);
    return false;
  }
  a = socket(AF_INET, SOCK_STREAM, 0);
  bool ok = connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // accept runs only after a successful connect, and a backlog of 1 is enough for the single
  // connection.
  b = ok ? accept(l, nullptr, nullptr) : -1;
  // Closing the listener does not affect the connection it already accepted.
  close(l);
  int one = 1;
  setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return ok && b >= 0;
}

// read may return fewer bytes than asked for, so this loops until all n arrive; it gives false on
// end of file (0) or an error.
bool readAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The client end inside the session's loop: each whole reply sends the next
// request; after the last one it shuts its side, which ends the session.
class PingClient : public DispatchHandler {
 public:
  PingClient(int fd, int total) : fd_(fd), left_(total) {}
  // Only counts bytes and never checks their content: each full kReply.size() bytes counts as one
  // reply and sends the next request, and a partial tail waits in pending_. For example, 40 bytes
  // make two replies and leave 8 pending.
  int inputReady(int) override {
    char buf[4096];
    ssize_t got = read(fd_, buf, sizeof buf);
    if (got <= 0) return -1;
    pending_ += static_cast<size_t>(got);
    while (pending_ >= kReply.size()) {
      pending_ -= kReply.size();
      ++replies;
      next();
    }
    return 0;
  }
  void next() {
    // With left_ starting at total, the first total calls each write a request and the next call
    // shuts down; the reply to the last request triggers that shutdown. A short write sets left_
    // to 0, so the next call shuts down instead.
    if (left_-- > 0) {
      if (write(fd_, kRequest.data(), kRequest.size()) != static_cast<ssize_t>(kRequest.size()))
        left_ = 0;
    } else {
      shutdown(fd_, SHUT_WR);
    }
  }
  int replies = 0;

 private:
  int fd_;
  int left_;
  size_t pending_ = 0;
};

void BM_SessionRoundTrip(benchmark::State& state) {
  const int n = zrbench::scaled(2000, 5);
  int64_t total = 0;
  for (auto _ : state) {
    // Socket setup, the fake database input and the negotiation stay outside the timed region.
    state.PauseTiming();
    int client = -1, server = -1, db[2];
    if (!tcpPair(client, server) || socketpair(AF_UNIX, SOCK_STREAM, 0, db) != 0)
      return fail(state, "sockets");
    std::string dbInput = std::string("Tl") + le(12) + le(740) + le(23);
    if (write(client, "Tl", 2) != 2 ||
        write(db[1], dbInput.data(), dbInput.size()) != (ssize_t)dbInput.size())
      return fail(state, "write");
    Dispatcher* loop = new Dispatcher;
    Dispatcher::instance_set(loop);
    int replies = 0;
    {
      WriterPtr writer = new Writer(server);
      char answer[2];
      if (!readAll(client, answer, 2)) return fail(state, "negotiation");
      KVDBStubPtr stub = new KVDBStub(db[0], nullptr, true);
      FtStubPtr ft = new FtStub("127.0.0.1", 1, false, false);
      SmartPtr<DcStub> dc = new DcStub(RString(""), RString(".dcport"), false, 20, true);
      KVSReader reader(writer->stream(), writer.ptr(), stub.ptr(), ft.ptr(), dc.ptr(), 10,
                       "127.0.0.1", nullptr);
      PingClient ping(client, n);
      // The loop calls ping.inputReady whenever reply bytes arrive on the client socket.
      loop->link(client, 0, &ping);
      state.ResumeTiming();
      // Only the first request is sent here; every later one is sent from inputReady, and
      // reader.run returns once the client's shutdown ends the session.
      ping.next();
      reader.run();
      state.PauseTiming();
      // Unlinked while ping is still alive, and its count is copied out before the scope destroys
      // it.
      loop->unlink(client);
      replies = ping.replies;
    }
    Dispatcher::instance_set(nullptr);
    delete loop;
    close(client);
    close(server);
    close(db[0]);
    close(db[1]);
    if (replies != n) return fail(state, "replies missing");
    total += n;
    state.ResumeTiming();
  }
  // One item is one request round trip.
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_SessionRoundTrip)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

// Unlike the session benchmark, this one makes its socket pair once, outside the loop.
void BM_RawLoopbackRoundTrip(benchmark::State& state) {
  const int n = zrbench::scaled(2000, 5);
  int client = -1, server = -1;
  if (!tcpPair(client, server)) return fail(state, "sockets");
  char buf[32];
  const size_t ask = kRequest.size();
  const size_t answer = kReply.size();
  int64_t total = 0;
  for (auto _ : state) {
    for (int k = 0; k < n; ++k) {
      // Each round trip: the client writes the request, the server reads exactly those bytes and
      // writes the reply, and the client reads the reply back.
      if (write(client, kRequest.data(), ask) != static_cast<ssize_t>(ask) ||
          !readAll(server, buf, ask) ||
          write(server, kReply.data(), answer) != static_cast<ssize_t>(answer) ||
          !readAll(client, buf, answer))
        return fail(state, "io");
    }
    total += n;
  }
  state.SetItemsProcessed(total);
  close(client);
  close(server);
}
BENCHMARK(BM_RawLoopbackRoundTrip)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

const uint32_t kServer = 0x0a000009;

void BM_OidMapDistributed(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(zrbench::scaled(1000000, 1000));
  ObjIdArray own;
  for (auto _ : state) {
    // A fresh map on each iteration, so the first pass always inserts new ids and the second
    // always finds known ones.
    OidMap map(&own);
    map.setDistributed();
    uint64_t sum = 0;
    // 7919 is odd, so k * 7919 (mod 2^32) is distinct for each k, giving n different ids: 0, 7919,
    // 15838 and so on.
    for (uint32_t k = 0; k < n; ++k) sum += map.toLocal(GlobalOid(kServer, k * 7919u));
    for (uint32_t k = 0; k < n; ++k) sum += map.toLocal(GlobalOid(kServer, k * 7919u));
    GlobalOid g;
    for (uint32_t k = 3; k < n + 3; ++k) {
      map.toGlobal(k, g);
      sum += g.id;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Three passes of n calls each.
  state.SetItemsProcessed(state.iterations() * 3 * static_cast<int64_t>(n));
}
BENCHMARK(BM_OidMapDistributed)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_StdMapBaseline(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(zrbench::scaled(1000000, 1000));
  for (auto _ : state) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> toLocal;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> toGlobal;
    uint32_t next = 0;
    // Returns the existing local for a known pair; otherwise it records the pair in both maps and
    // hands out next.
    auto local = [&](uint32_t server, uint32_t id) {
      auto key = std::make_pair(server, id);
      auto it = toLocal.find(key);
      if (it != toLocal.end()) return it->second;
      toLocal.emplace(key, next);
      toGlobal.emplace(next, key);
      return next++;
    };
    for (uint32_t k = 0; k < 3; ++k) local(0, k);
    uint64_t sum = 0;
    for (uint32_t k = 0; k < n; ++k) sum += local(kServer, k * 7919u);
    for (uint32_t k = 0; k < n; ++k) sum += local(kServer, k * 7919u);
    for (uint32_t k = 3; k < n + 3; ++k) {
      auto it = toGlobal.find(k);
      if (it != toGlobal.end()) sum += it->second.second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 3 * static_cast<int64_t>(n));
}
BENCHMARK(BM_StdMapBaseline)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

}  // namespace

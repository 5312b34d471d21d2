// Request round trips over loopback TCP: through TIOrpcstream on a
// TransparentSocketIO against rpcstream on the descriptor directly.
//
// One round trip: the client writes a request with one number and flushes;
// the peer (its own thread, an rpcstream) answers with the number plus one;
// the client reads the answer with no reader registered (blocking reads).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "common/Dispatch/rpcstream.h"
#include "common/Dispatch/tiorpcstream.h"
#include "kit/pairs.h"

namespace {

// A loopback TCP pair with Nagle off on both ends.
bool tcpPair(int* client, int* server) {
  return zrbench::connectedPair(true, client, server, true);
}

// Answers every request until the connection ends.
void peer(int fd) {
  rpcstream s;
  s.attach(fd);
  for (;;) {
    RpcHdr h;
    do {
      s >> h;
    } while (s.good() && s.incomplete_request());
    if (!s.good()) break;
    uint32_t v = 0;
    s >> v;
    s << RpcHdr(h.reference, 7) << uint32_t(v + 1) << std::flush;
    s.incomplete_request(true);
  }
  s.close();
  close(fd);
}

template <typename Stream>
void roundTrips(benchmark::State& state, Stream& s) {
  uint32_t v = 0;
  for (auto _ : state) {
    s << RpcHdr(1, 5) << v << std::flush;
    RpcHdr h;
    do {
      s >> h;
    } while (s.good() && s.incomplete_request());
    s >> v;
    s.incomplete_request(true);
    if (!s.good()) {
      state.SkipWithError("stream failed");
      break;
    }
  }
  benchmark::DoNotOptimize(v);
}

void BM_RoundTrip_rpcstream(benchmark::State& state) {
  int c, srv;
  if (!tcpPair(&c, &srv)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  std::thread t(peer, srv);
  {
    rpcstream s;
    s.attach(c);
    roundTrips(state, s);
    s.close();
  }
  shutdown(c, SHUT_RDWR);
  t.join();
  close(c);
}

void BM_RoundTrip_TIOrpcstream(benchmark::State& state) {
  int c, srv;
  if (!tcpPair(&c, &srv)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  std::thread t(peer, srv);
  {
    SocketPtr sock(new Socket(c));
    TransparentIOPtr io(new TransparentSocketIO(sock));
    TIOrpcstream s;
    s.attach(io);
    roundTrips(state, s);
    s.close();
    shutdown(c, SHUT_RDWR);
  }  // the socket closes with the io
  t.join();
}

BENCHMARK(BM_RoundTrip_rpcstream);
BENCHMARK(BM_RoundTrip_TIOrpcstream);

}  // namespace

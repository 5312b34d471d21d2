// Request round trips through rpcstream against the same exchange done with
// plain read/write calls.
//
// One round trip: the client writes a request whose only argument is a
// string of the given size (NUL included) and flushes; the peer, in its own
// thread, reads the header and the string and answers with a small request
// (one number); the client reads that answer. The raw variant moves a
// message of the same size plus 12 bytes and a 16-byte answer with read()
// and write() directly, the peer knowing the size in advance.
//
// Transports: a Unix socket pair and a loopback TCP connection. Counters:
// read()/write() system calls per round trip, both ends together (counted
// by rpcbuf for the stream variants, by the loops themselves for raw). The
// reader variant serves with an RpcReader on the event loop, as the servers
// do; its select() calls are not in the counter.
//
// rpcVsRaw and readerVsRaw run the same exchanges and the raw one on two
// connections, batch by batch in turn, and report ratio = project / raw (wall
// time) and cpu_ratio (CPU time of both ends), so that a loaded machine
// moves both sides alike.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/rpcreader.h"
#include "common/Dispatch/rpcstream.h"
#include "kit/pairs.h"
#include "kit/smoke.h"

namespace {

using zrbench::connectedPair;

bool readHeader(rpcstream& s, RpcHdr& h) {
  do {
    s >> h;
  } while (s.good() && s.incomplete_request());
  return s.good();
}

void rpcRoundTrip(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool binary = state.range(1) != 0;
  const bool tcp = state.range(2) != 0;
  int cfd = -1, sfd = -1;
  if (!connectedPair(tcp, &cfd, &sfd)) {
    state.SkipWithError("no connection");
    return;
  }
  std::atomic<uint64_t> peerCalls{0};
  std::thread peer([&] {
    rpcstream s;
    s.attach(sfd);
    s.negotiate(binary);
    std::string arg;
    RpcHdr h;
    while (readHeader(s, h)) {
      s.getString(arg, s.remaining());
      s << RpcHdr(h.reference, 1) << static_cast<uint32_t>(arg.size()) << std::flush;
    }
    peerCalls = s.rdbuf()->readCalls() + s.rdbuf()->writeCalls();
    s.close();
  });

  uint64_t before = 0;
  {
    rpcstream c;
    c.attach(cfd);
    c.negotiate(binary);
    const std::string payload(static_cast<size_t>(size - 1), 'a');  // + NUL = size bytes
    before = c.rdbuf()->readCalls() + c.rdbuf()->writeCalls();
    uint32_t ref = 0;
    for (auto _ : state) {
      c << RpcHdr(++ref, 0) << payload.c_str() << std::flush;
      RpcHdr h;
      uint32_t got = 0;
      if (!readHeader(c, h) || !(c >> got) || got != payload.size()) {
        state.SkipWithError("round trip failed");
        break;
      }
    }
    uint64_t mine = c.rdbuf()->readCalls() + c.rdbuf()->writeCalls() - before;
    c.close();
    shutdown(cfd, SHUT_WR);
    peer.join();
    // The peer's count includes its negotiation and the final read of the
    // end of data (two or three calls); small against the iterations.
    state.counters["syscalls/rt"] = benchmark::Counter(static_cast<double>(mine + peerCalls.load()),
                                                       benchmark::Counter::kAvgIterations);
  }
  close(cfd);
  close(sfd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// The serving end as the servers run it: an RpcReader on the event loop
// (non-blocking descriptor, select per request, blocking switch per answer).
class AnswerReader : public RpcReader {
 public:
  explicit AnswerReader(rpcstream* s) : RpcReader(s, 1) { setFunction(0, &serve); }
  void connectionClosed(int) override { closed = true; }
  bool closed = false;

 private:
  static void serve(RpcReader*, RpcHdr& h, rpcstream& s) {
    std::string arg;
    s.getString(arg, s.remaining());
    s << RpcHdr(h.reference, 1) << static_cast<uint32_t>(arg.size()) << std::flush;
  }
};

void readerRoundTrip(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool binary = state.range(1) != 0;
  const bool tcp = state.range(2) != 0;
  int cfd = -1, sfd = -1;
  if (!connectedPair(tcp, &cfd, &sfd)) {
    state.SkipWithError("no connection");
    return;
  }
  std::atomic<uint64_t> peerCalls{0};
  std::thread peer([&] {
    // The only thread that uses the event loop.
    rpcstream s;
    s.attach(sfd);
    s.negotiate(binary);
    AnswerReader r(&s);
    while (!r.closed) {
      long sec = 1, usec = 0;
      Dispatcher::instance()->dispatch_timeout(sec, usec);
    }
    peerCalls = s.rdbuf()->readCalls() + s.rdbuf()->writeCalls();
  });
  uint64_t mine = 0;
  {
    rpcstream c;
    c.attach(cfd);
    c.negotiate(binary);
    const std::string payload(static_cast<size_t>(size - 1), 'a');
    uint64_t before = c.rdbuf()->readCalls() + c.rdbuf()->writeCalls();
    uint32_t ref = 0;
    for (auto _ : state) {
      c << RpcHdr(++ref, 0) << payload.c_str() << std::flush;
      RpcHdr h;
      uint32_t got = 0;
      if (!readHeader(c, h) || !(c >> got) || got != payload.size()) {
        state.SkipWithError("round trip failed");
        break;
      }
    }
    mine = c.rdbuf()->readCalls() + c.rdbuf()->writeCalls() - before;
    c.close();
  }
  shutdown(cfd, SHUT_WR);
  peer.join();
  state.counters["syscalls/rt"] = benchmark::Counter(static_cast<double>(mine + peerCalls.load()),
                                                     benchmark::Counter::kAvgIterations);
  close(cfd);
  close(sfd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

bool writeAll(int fd, const char* p, size_t n, uint64_t& calls) {
  while (n > 0) {
    ++calls;
    ssize_t r = write(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool readAll(int fd, char* p, size_t n, uint64_t& calls) {
  while (n > 0) {
    ++calls;
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void rawRoundTrip(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) + 12;
  const bool tcp = state.range(2) != 0;
  int cfd = -1, sfd = -1;
  if (!connectedPair(tcp, &cfd, &sfd)) {
    state.SkipWithError("no connection");
    return;
  }
  std::atomic<uint64_t> peerCalls{0};
  std::thread peer([&] {
    std::vector<char> in(size);
    char answer[16] = {};
    uint64_t calls = 0;
    while (readAll(sfd, in.data(), size, calls) && writeAll(sfd, answer, sizeof answer, calls)) {
    }
    peerCalls = calls;
  });
  std::vector<char> out(size, 'a');
  char answer[16];
  uint64_t calls = 0;
  for (auto _ : state) {
    if (!writeAll(cfd, out.data(), size, calls) || !readAll(cfd, answer, sizeof answer, calls)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  shutdown(cfd, SHUT_WR);
  peer.join();
  state.counters["syscalls/rt"] = benchmark::Counter(static_cast<double>(calls + peerCalls.load()),
                                                     benchmark::Counter::kAvgIterations);
  close(cfd);
  close(sfd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(size - 12));
}

// The encoding's own cost, without a round trip's wake-ups: one thread
// writes a batch of requests (one string argument of the given size, as
// above; at most 64 requests and 64 KiB, which the socket's default buffer
// takes without a reader) into a socket pair, flushes once, and reads them
// back through a second stream. Text and binary differ only in the header:
// at 100 bytes the figures show what the text header costs per request; at
// 4 KiB the requests also fall differently across the input area's reads
// (syscalls/req).
void encodeDecode(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool binary = state.range(1) != 0;
  const int batch = std::max(1, std::min(64, 65536 / size));
  int fd[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  {
    rpcstream out, in;
    out.attach(fd[0]);
    in.attach(fd[1]);
    out.setBinary(binary);
    in.setBinary(binary);
    const std::string payload(static_cast<size_t>(size - 1), 'a');
    std::string arg;
    uint32_t ref = 0;
    for (auto _ : state) {
      for (int i = 0; i < batch; ++i) out << RpcHdr(++ref, 0) << payload.c_str();
      out << std::flush;
      for (int i = 0; i < batch; ++i) {
        RpcHdr h;
        if (!readHeader(in, h)) {
          state.SkipWithError("read failed");
          break;
        }
        in.getString(arg, in.remaining());
      }
    }
    const uint64_t calls = out.rdbuf()->readCalls() + out.rdbuf()->writeCalls() +
                           in.rdbuf()->readCalls() + in.rdbuf()->writeCalls();
    state.counters["syscalls/req"] =
        benchmark::Counter(static_cast<double>(calls) / batch, benchmark::Counter::kAvgIterations);
    out.close();
    in.close();
  }
  close(fd[0]);
  close(fd[1]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
}

// ---- interleaved: the project and its raw baseline in one run --------------

// One connection with its serving peer thread; roundTrip() runs one exchange.
class Link {
 public:
  virtual ~Link() {}
  virtual bool roundTrip() = 0;
};

// rpcstream client against a peer that serves with plain rpcstream reads
// (reader = false) or with an RpcReader on the event loop (reader = true).
class RpcLink : public Link {
 public:
  RpcLink(int size, bool binary, bool tcp, bool reader)
      : payload_(static_cast<size_t>(size - 1), 'a') {
    ok_ = connectedPair(tcp, &cfd_, &sfd_);
    if (!ok_) return;
    peer_ = std::thread([this, binary, reader] {
      rpcstream s;
      s.attach(sfd_);
      s.negotiate(binary);
      if (reader) {
        AnswerReader r(&s);
        while (!r.closed) {
          long sec = 1, usec = 0;
          Dispatcher::instance()->dispatch_timeout(sec, usec);
        }
        return;
      }
      std::string arg;
      RpcHdr h;
      while (readHeader(s, h)) {
        s.getString(arg, s.remaining());
        s << RpcHdr(h.reference, 1) << static_cast<uint32_t>(arg.size()) << std::flush;
      }
      s.close();
    });
    c_.attach(cfd_);
    c_.negotiate(binary);
  }
  ~RpcLink() override {
    if (!ok_) return;
    c_.close();
    shutdown(cfd_, SHUT_WR);
    peer_.join();
    close(cfd_);
    close(sfd_);
  }
  bool roundTrip() override {
    c_ << RpcHdr(++ref_, 0) << payload_.c_str() << std::flush;
    RpcHdr h;
    uint32_t got = 0;
    return readHeader(c_, h) && (c_ >> got) && got == payload_.size();
  }
  bool ok() const { return ok_; }

 private:
  std::string payload_;
  int cfd_ = -1, sfd_ = -1;
  bool ok_ = false;
  std::thread peer_;
  rpcstream c_;
  uint32_t ref_ = 0;
};

class RawLink : public Link {
 public:
  RawLink(int size, bool tcp) : out_(static_cast<size_t>(size) + 12, 'a') {
    ok_ = connectedPair(tcp, &cfd_, &sfd_);
    if (!ok_) return;
    peer_ = std::thread([this] {
      std::vector<char> in(out_.size());
      char answer[16] = {};
      uint64_t calls = 0;
      while (readAll(sfd_, in.data(), in.size(), calls) &&
             writeAll(sfd_, answer, sizeof answer, calls)) {
      }
    });
  }
  ~RawLink() override {
    if (!ok_) return;
    shutdown(cfd_, SHUT_WR);
    peer_.join();
    close(cfd_);
    close(sfd_);
  }
  bool roundTrip() override {
    char answer[16];
    uint64_t calls = 0;
    return writeAll(cfd_, out_.data(), out_.size(), calls) &&
           readAll(cfd_, answer, sizeof answer, calls);
  }
  bool ok() const { return ok_; }

 private:
  std::vector<char> out_;
  int cfd_ = -1, sfd_ = -1;
  bool ok_ = false;
  std::thread peer_;
};

// CPU time of the whole process: both ends of the link whose batch runs
// (the other link's threads wait in read()).
double processCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Batches of round trips (200, or 10 of 1 MiB), the project's and the raw
// ones in turn; the manual time is the project's batch. Counters: ratio =
// project / raw in wall time of the batches, cpu_ratio the same in CPU time
// of both ends (which a loaded machine's wake-up delays do not reach),
// raw_us the raw round trip in wall time.
void interleaved(benchmark::State& state, bool reader) {
  const int size = static_cast<int>(state.range(0));
  const bool binary = state.range(1) != 0;
  const bool tcp = state.range(2) != 0;
  RpcLink mine(size, binary, tcp, reader);
  RawLink raw(size, tcp);
  if (!mine.ok() || !raw.ok()) {
    state.SkipWithError("no connection");
    return;
  }
  const int batch = size > 4096 ? 10 : 200;
  double mineTotal = 0, rawTotal = 0, mineCpu = 0, rawCpu = 0;
  auto run = [batch](Link& l, double& total, double& cpu) {
    const double c0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i)
      if (!l.roundTrip()) return -1.0;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += processCpuSeconds() - c0;
    total += s;
    return s;
  };
  for (auto _ : state) {
    const double a = run(mine, mineTotal, mineCpu);
    if (a < 0 || run(raw, rawTotal, rawCpu) < 0) {
      state.SkipWithError("round trip failed");
      break;
    }
    state.SetIterationTime(a);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
  state.counters["ratio"] = rawTotal > 0 ? mineTotal / rawTotal : 0;
  state.counters["cpu_ratio"] = rawCpu > 0 ? mineCpu / rawCpu : 0;
  state.counters["raw_us"] = 1e6 * rawTotal / (static_cast<double>(state.iterations()) * batch);
}

void rpcVsRaw(benchmark::State& state) { interleaved(state, false); }
void readerVsRaw(benchmark::State& state) { interleaved(state, true); }

// Arguments: argument bytes, binary (1) or text (0), TCP (1) or socket pair (0).
void rpcArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"bytes", "binary", "tcp"});
  for (int tcp : {0, 1})
    for (int64_t size : {int64_t(100), int64_t(1) << 20})
      for (int binary : {0, 1}) b->Args({size, binary, tcp});
}

void rawArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"bytes", "binary", "tcp"});
  for (int tcp : {0, 1})
    for (int64_t size : {int64_t(100), int64_t(1) << 20}) b->Args({size, 0, tcp});
}

BENCHMARK(rpcRoundTrip)->Apply(rpcArgs)->UseRealTime();
BENCHMARK(readerRoundTrip)->Apply(rpcArgs)->UseRealTime();
BENCHMARK(rawRoundTrip)->Apply(rawArgs)->UseRealTime();
BENCHMARK(encodeDecode)->ArgNames({"bytes", "binary"})->ArgsProduct({{100, 4096}, {0, 1}});
BENCHMARK(rpcVsRaw)
    ->Apply(rpcArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<1>);
BENCHMARK(readerVsRaw)
    ->Apply(rpcArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<1>);

}  // namespace

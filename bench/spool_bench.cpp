// Spooling a document between loopback connections: a FromTransparentIO on
// one connection into ToTransparentIO sinks on others (4 KB chunks, cache of
// 10 chunks per sink), against a plain read-write copy loop in 4 KB steps
// over the same kind of connections, in the same run. A feeder thread
// writes the document and closes; a reader thread per sink drains it; the
// benchmark's own thread runs the event loop (or the copy loop), so its CPU
// time is the cost of the copy path.
//
// Counters: cpu_ms_per_MB (the benchmark thread's CPU time per MB moved)
// and, for the spooler, peak_blocks: the most data blocks alive at once
// during the transfer; with two sinks it stays near the caches' size,
// whatever the document's size, because chunks are shared, not copied per
// sink.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/spool/fromtio.h"
#include "common/spool/spooler.h"
#include "common/spool/to.h"
#include "kit/interleave.h"
#include "kit/pairs.h"
#include "kit/smoke.h"

namespace {

const int kChunk = 4096;

using zrbench::threadCpuSeconds;

size_t documentBytes() { return static_cast<size_t>(zrbench::scaled(100, 1)) << 20; }

void feed(int fd, size_t total) {
  std::string block(65536, 'd');
  size_t sent = 0;
  while (sent < total) {
    const ssize_t n = write(fd, block.data(), std::min(block.size(), total - sent));
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(fd);
}

void drain(int fd, size_t* got) {
  std::vector<char> buf(65536);
  ssize_t n;
  while ((n = read(fd, buf.data(), buf.size())) > 0) *got += static_cast<size_t>(n);
  close(fd);
}

// The connections and threads around one transfer: a feeder writes total
// bytes into inS's peer and closes, a reader per sink drains outS[i]'s
// peer; the code measured reads inS and writes every outS[i].
struct Transfer {
  // False (no thread started) when a connection cannot be made.
  bool open(int sinks, size_t bytes) {
    total = bytes;
    int inC;
    std::vector<int> outC(sinks);
    outS.resize(sinks);
    if (!zrbench::connectedPair(true, &inC, &inS)) return false;
    for (int i = 0; i < sinks; ++i)
      if (!zrbench::connectedPair(true, &outC[i], &outS[i])) return false;
    got.assign(sinks, 0);
    feeder = std::thread(feed, inC, total);
    for (int i = 0; i < sinks; ++i) readers.emplace_back(drain, outC[i], &got[i]);
    return true;
  }
  // Waits for the feeder and the readers; false when a sink got less.
  bool join() {
    feeder.join();
    for (std::thread& r : readers) r.join();
    for (size_t g : got)
      if (g != total) return false;
    return true;
  }

  size_t total = 0;
  int inS = -1;
  std::vector<int> outS;
  std::vector<size_t> got;
  std::thread feeder;
  std::vector<std::thread> readers;
};

// Bytes moved and the benchmark thread's CPU time per MB.
void report(benchmark::State& state, size_t total, double cpu) {
  const double mb =
      static_cast<double>(total) / (1 << 20) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(total) * state.iterations());
  state.counters["cpu_ms_per_MB"] = cpu * 1000 / mb;
}

class Done : public Spooler {
 public:
  void done() override { finished = true; }
  bool finished = false;
};

TransparentIOPtr streamOn(int fd) {
  SocketPtr s = new INETSocket(fd);
  return new TransparentSocketIO(s);
}

void BM_Spooler(benchmark::State& state) {
  const int sinks = static_cast<int>(state.range(0));
  const size_t total = documentBytes();
  double cpu = 0;
  int32_t peak = 0;
  for (auto _ : state) {
    Transfer t;
    if (!t.open(sinks, total)) return state.SkipWithError("no loopback pair");

    const double c0 = threadCpuSeconds();
    {
      SmartPtr<Done> sp = new Done;
      FromTIOArgs a;
      a.io = streamOn(t.inS);
      a.chunksize = kChunk;
      sp->from(new FromTransparentIO(a));
      for (int i = 0; i < sinks; ++i)
        sp->to(new ToTransparentIO(nullptr, streamOn(t.outS[i]), -1, kChunk, 10));
      sp->begin();
      while (!sp->finished) {
        Dispatcher::instance()->dispatch();
        peak = std::max(peak, Data::instances());
      }
    }  // the streams close with the spooler
    cpu += threadCpuSeconds() - c0;
    if (!t.join()) state.SkipWithError("short transfer");
  }
  report(state, total, cpu);
  state.counters["peak_blocks"] = peak;
}

void BM_CopyLoop(benchmark::State& state) {
  const int sinks = static_cast<int>(state.range(0));
  const size_t total = documentBytes();
  double cpu = 0;
  for (auto _ : state) {
    Transfer t;
    if (!t.open(sinks, total)) return state.SkipWithError("no loopback pair");

    const double c0 = threadCpuSeconds();
    char buf[kChunk];
    ssize_t n;
    while ((n = read(t.inS, buf, sizeof buf)) > 0) {
      for (int i = 0; i < sinks; ++i) {
        ssize_t at = 0;
        while (at < n) {
          const ssize_t w = write(t.outS[i], buf + at, static_cast<size_t>(n - at));
          if (w <= 0) break;
          at += w;
        }
      }
    }
    cpu += threadCpuSeconds() - c0;
    close(t.inS);
    for (int fd : t.outS) close(fd);
    if (!t.join()) state.SkipWithError("short transfer");
  }
  report(state, total, cpu);
}

BENCHMARK(BM_Spooler)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(zrbench::minTime<2>);
BENCHMARK(BM_CopyLoop)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(zrbench::minTime<2>);

}  // namespace

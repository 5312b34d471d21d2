// DcStub::put and DcStub::get of whole documents against the stashkeep
// stand-in (a child process on 127.0.0.1), beside a raw exchange of the same
// bytes over loopback TCP with another child process, in the same run.
//
// Stub: put sends the document in one PUT and waits for THELRN (the
// document is then removed again, outside the timing, so the stand-in does
// not grow); get fetches a stored document of the size as one DATA reply.
// Raw: the peer reads a command ("P" or "G" and a 4-byte size); for "P" it
// reads that many bytes and answers one byte, for "G" it writes that many
// bytes; the benchmark writes or reads them with plain write() and read().
// Sizes 1, 10 and 50 MB (64 KB in a smoke run).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/doccache/stub/dcstub.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"

namespace {

int bytesFor(int64_t megabytes) {
  return zrbench::scaled(static_cast<int>(megabytes << 20), 65536);
}

std::string tempDir() {
  char name[] = "/tmp/dcstub_bench.XXXXXX";
  return mkdtemp(name) ? std::string(name) : std::string();
}

// The stand-in, started once for the whole run.
struct Server {
  Server() {
    dir = tempDir();
    registry = dir + "/.dcport";
    pid = fork();
    if (pid == 0) {
      const std::string exe = std::string(STANDINS_DIR) + "/stashkeep";
      execl(exe.c_str(), "stashkeep", "-registry", registry.c_str(), "-dir", (dir + "/sk").c_str(),
            "-passive-port", "-1", static_cast<char*>(nullptr));
      _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 2000 && stat(registry.c_str(), &st) != 0; ++i) usleep(10000);
    stub = new DcStub("", RString(registry.c_str()), true, 10, true);
  }
  ~Server() {
    stub = nullptr;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::system(("rm -rf " + dir).c_str());
  }
  std::string dir, registry;
  pid_t pid = -1;
  DcStubPtr stub;
};

Server& server() {
  static Server s;
  return s;
}

using zrbench::readAll;
using zrbench::writeAll;

// The raw peer: a child process serving one connection.
struct RawPeer {
  RawPeer() {
    fd = zrbench::forkLoopbackPeer(
        [&](int c) {
          std::vector<char> buf;
          char cmd[5];
          while (readAll(c, cmd, 5)) {
            uint32_t size;
            std::memcpy(&size, cmd + 1, 4);
            buf.resize(size);
            if (cmd[0] == 'P') {
              if (!readAll(c, buf.data(), size) || !writeAll(c, "k", 1)) break;
            } else if (!writeAll(c, buf.data(), size)) {
              break;
            }
          }
        },
        &pid);
  }
  ~RawPeer() {
    close(fd);
    waitpid(pid, nullptr, 0);
  }
  bool command(char c, uint32_t size) {
    char cmd[5] = {c};
    std::memcpy(cmd + 1, &size, 4);
    return writeAll(fd, cmd, 5);
  }
  pid_t pid = -1;
  int fd = -1;
};

void BM_StubPut(benchmark::State& state) {
  const int n = bytesFor(state.range(0));
  const RString doc(std::string(static_cast<size_t>(n), 'p').c_str(), n);
  DcStub& stub = *server().stub;
  for (auto _ : state) {
    LRN lrn;
    RString sum;
    if (stub.put(doc, 0, lrn, sum).failed()) state.SkipWithError("put failed");
    state.PauseTiming();
    stub.remove(lrn);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void BM_StubGet(benchmark::State& state) {
  const int n = bytesFor(state.range(0));
  const RString doc(std::string(static_cast<size_t>(n), 'g').c_str(), n);
  DcStub& stub = *server().stub;
  LRN lrn;
  RString sum;
  if (stub.put(doc, 0, lrn, sum).failed()) state.SkipWithError("put failed");
  for (auto _ : state) {
    ZRDcHeader h;
    RString data;
    if (stub.get(h, data, lrn, ZRRangeSpec()).failed() || data.length() != n)
      state.SkipWithError("get failed");
  }
  stub.remove(lrn);
  state.SetBytesProcessed(state.iterations() * n);
}

void BM_RawPut(benchmark::State& state) {
  const int n = bytesFor(state.range(0));
  const std::string doc(static_cast<size_t>(n), 'p');
  RawPeer peer;
  char ack;
  for (auto _ : state) {
    if (!peer.command('P', static_cast<uint32_t>(n)) ||
        !writeAll(peer.fd, doc.data(), doc.size()) || !readAll(peer.fd, &ack, 1))
      state.SkipWithError("raw put failed");
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void BM_RawGet(benchmark::State& state) {
  const int n = bytesFor(state.range(0));
  std::vector<char> buf(static_cast<size_t>(n));
  RawPeer peer;
  for (auto _ : state) {
    if (!peer.command('G', static_cast<uint32_t>(n)) || !readAll(peer.fd, buf.data(), buf.size()))
      state.SkipWithError("raw get failed");
  }
  state.SetBytesProcessed(state.iterations() * n);
}

BENCHMARK(BM_StubPut)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPut)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StubGet)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGet)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

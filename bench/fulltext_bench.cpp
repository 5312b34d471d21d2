// The full-text client and data connections against raw baselines, each
// pair in the same run.
//
// FtQuery: FtStub::queryCompound against the seekwell stand-in (a child
// process on 127.0.0.1) answering a list of 100 documents; RawQuery: the
// same request bytes written to a forked loopback peer that answers with
// the very reply bytes seekwell sent (captured once at start), read whole
// with plain read().
//
// DcRead: a blocking DcConnection made through DcConnectionFactory to a
// forked peer that reads the 24 header bytes, answers its header and then
// sends 100 MB (1 MB in a smoke run), read through the connection until the
// end; SocatCopy: socat copying the same 100 MB from a peer that sends them
// at once, over loopback into /dev/null (process start included). Rates are
// of the wall-clock time (the copy runs in other processes).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/doccache/common/dcfactory.h"
#include "common/fulltext/stub/ftstub.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"

namespace {

using zrbench::readAll;
using zrbench::writeAll;

const int kDocuments = 100;

int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One text-mode message with its length field.
std::string message(const std::string& body) {
  char field[16];
  std::snprintf(field, sizeof field, "%10d ", static_cast<int>(11 + body.size()));
  return field + body;
}

// Reads one text-mode message whole; empty on failure.
std::string readMessage(int fd) {
  char field[12] = {0};
  if (!readAll(fd, field, 11)) return "";
  const int total = std::atoi(field);
  if (total < 11) return "";
  std::string rest(static_cast<size_t>(total - 11), '\0');
  if (!readAll(fd, &rest[0], rest.size())) return "";
  return std::string(field, 11) + rest;
}

// seekwell with 100 documents holding the word "common", for the run.
struct FullText {
  FullText() {
    int port = 0;
    const int l = zrbench::listenLoopback(&port, 16);
    pid = fork();
    if (pid == 0) {
      dup2(l, 3);
      const std::string exe = std::string(STANDINS_DIR) + "/seekwell";
      execl(exe.c_str(), "seekwell", "-fd", "3", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(l);
    stub = new FtStub("127.0.0.1", port, false, false);
    for (int i = 1; i <= kDocuments; ++i) {
      char rec[96];
      std::snprintf(rec, sizeof rec, "ObjectID=0x%08x\nTitle=a common title %d\n",
                    static_cast<unsigned>(0x1000 + i), i);
      ok = stub->insertNoText(rec) && ok;
    }
    // The reply bytes, as the raw baseline will send them.
    request = message(std::string("0 19 en") + '\0' + "common" + '\0');
    const int fd = connectLoopback(port);
    char letter = 'F';
    ok = ok && fd >= 0 && writeAll(fd, &letter, 1) && readAll(fd, &letter, 1) &&
         !readMessage(fd).empty() && writeAll(fd, request.data(), request.size());
    if (ok) reply = readMessage(fd);
    ok = ok && !reply.empty();
    if (fd >= 0) close(fd);
  }
  ~FullText() {
    stub = nullptr;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  FtStubPtr stub;
  bool ok = true;
  std::string request, reply;
};

FullText& fullText() {
  static FullText f;
  return f;
}

void BM_FtQuery(benchmark::State& state) {
  FullText& f = fullText();
  if (!f.ok) state.SkipWithError("seekwell did not answer");
  for (auto _ : state) {
    FtDocList out;
    if (!f.stub->queryCompound("common", out, "en") || out.count() != kDocuments) {
      state.SkipWithError("query failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(f.request.size() + f.reply.size()));
}
BENCHMARK(BM_FtQuery)->UseRealTime()->Apply(zrbench::minTime<2>);

void BM_RawQuery(benchmark::State& state) {
  FullText& f = fullText();
  if (!f.ok) state.SkipWithError("seekwell did not answer");
  const std::string request = f.request, reply = f.reply;
  pid_t pid = -1;
  const int fd = zrbench::forkLoopbackPeer(
      [&](int c) {
        std::string buf(request.size(), '\0');
        while (readAll(c, &buf[0], buf.size()) && writeAll(c, reply.data(), reply.size())) {
        }
      },
      &pid);
  std::string got(reply.size(), '\0');
  for (auto _ : state) {
    if (!writeAll(fd, request.data(), request.size()) || !readAll(fd, &got[0], got.size())) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size() + reply.size()));
  close(fd);
  waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_RawQuery)->UseRealTime()->Apply(zrbench::minTime<2>);

// ---- data connections

int64_t dataBytes() { return zrbench::scaled(100 << 20, 1 << 20); }

// A forked server on 127.0.0.1 sending header (when withHeader: after
// reading the client's 24 bytes) and dataBytes() to each connection.
struct DataPeer {
  explicit DataPeer(bool withHeader) {
    const int l = zrbench::listenLoopback(&port, 16);
    pid = fork();
    if (pid == 0) {
      const std::string header = std::string("KVHDR\nver=1\ntype=7\nZ=0\n") + '\0';
      std::vector<char> block(1 << 16, 'd');
      for (;;) {
        const int c = accept(l, nullptr, nullptr);
        if (c < 0) continue;
        char theirs[24];
        bool ok =
            !withHeader || (readAll(c, theirs, 24) && writeAll(c, header.data(), header.size()));
        for (int64_t left = dataBytes(); ok && left > 0;) {
          const size_t n =
              static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
          ok = writeAll(c, block.data(), n);
          left -= static_cast<int64_t>(n);
        }
        close(c);
      }
    }
    close(l);
  }
  ~DataPeer() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  int port = 0;
  pid_t pid = -1;
};

void BM_DcRead(benchmark::State& state) {
  DataPeer peer(true);
  INETAddress target("127.0.0.1", peer.port);
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    DcConnectionPtr c = DcConnectionFactory::instance()->make(target, nullptr);
    if (c->state() != DcConnection::NEGOTIATED) {
      state.SkipWithError("no connection");
      break;
    }
    int64_t got = 0;
    for (int n; (n = c->read(buf.data(), static_cast<int>(buf.size()))) > 0;) got += n;
    if (got != dataBytes()) {
      state.SkipWithError("short read");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * dataBytes());
}
BENCHMARK(BM_DcRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(zrbench::minTime<2>);

void BM_SocatCopy(benchmark::State& state) {
  if (access("/usr/bin/socat", X_OK) != 0) {
    state.SkipWithError("socat is not installed");
    return;
  }
  DataPeer peer(false);
  const std::string from = "TCP4:127.0.0.1:" + std::to_string(peer.port);
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/usr/bin/socat", "socat", "-u", "-b", "65536", from.c_str(), "OPEN:/dev/null",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("socat failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * dataBytes());
}
BENCHMARK(BM_SocatCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(zrbench::minTime<2>);

}  // namespace

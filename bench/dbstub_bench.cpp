// The session's database stub against raw baselines, in one run.
//
// GetObject round trips: a DBStub over a loopback TCP connection asks a peer
// thread that answers every GETOBJECT at once with the same reply (a record
// of about 200 bytes); the raw variant writes the very bytes of that
// request with write() and reads the reply's bytes with read(), the peer
// being the same. The figure is the time per round trip; their ratio is
// what the stub's writing, nested loop and reply reader cost.
//
// GetObjects reply decoding: one reply of 200 records of 1 KiB (ids,
// lengths, the records' text), already buffered in a request stream, read
// into ids, lengths and text as the reply reader reads it; against a memcpy
// of the same bytes. The buffering itself (socket reads) is outside the
// timed part.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/rpcstream.h"
#include "common/server/dbprotocol.h"
#include "kit/pairs.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"
#include "server/kvserver/dbstub.h"

namespace {

// Binary messages in this host's byte order (both ends run here).
using zrbench::message;
using zrbench::put32;

std::string record() {
  std::string r = "ObjectID=0x00000005\nType=Document\nDocumentType=text\nTitle=en:A benchmark\n";
  while (r.size() < 200) r += "Keyword=word\n";
  return r;
}

using zrbench::readAll;
using zrbench::writeAll;

// The peer: negotiates binary, answers the announcement with 740 and every
// other request with the GETOBJECT reply, until the connection ends.
void answerAtOnce(int fd, const std::string& objectReply) {
  char letter;
  if (!writeAll(fd, "T", 1) || !readAll(fd, &letter, 1)) return;
  const char order = iosb::byteOrderLetter();
  if (!writeAll(fd, &order, 1) || !readAll(fd, &letter, 1)) return;
  const std::string versionReply = message(DbCode::MESSAGE, 740, "");
  std::vector<char> in(1 << 16);
  for (;;) {
    uint32_t head[3];
    if (!readAll(fd, reinterpret_cast<char*>(head), sizeof head)) return;
    if (head[0] < 12 || head[0] - 12 > in.size() || !readAll(fd, in.data(), head[0] - 12)) return;
    const std::string& reply = head[2] == DbCode::MESSAGE ? versionReply : objectReply;
    if (!writeAll(fd, reply.data(), reply.size())) return;
  }
}

void getObjectRoundTrip(benchmark::State& state) {
  const bool raw = state.range(0) != 0;
  const std::string rec = record();
  std::string body;
  put32(body, 0);
  body += rec + '\0';
  const std::string reply = message(DbCode::GETOBJECT, 740, body);
  std::string requestBody;
  put32(requestBody, 5);
  const std::string request = message(DbCode::GETOBJECT, 740, requestBody);

  int cfd = -1, sfd = -1;
  if (!zrbench::connectedPair(true, &cfd, &sfd)) {
    state.SkipWithError("no connection");
    return;
  }
  std::thread peer(answerAtOnce, sfd, reply);
  if (raw) {
    char letter;
    const char mine[2] = {'T', iosb::byteOrderLetter()};
    const std::string announce = message(DbCode::MESSAGE, 740, "");
    std::vector<char> in(reply.size());
    bool ok = writeAll(cfd, mine, 1) && readAll(cfd, &letter, 1) && writeAll(cfd, mine + 1, 1) &&
              readAll(cfd, &letter, 1) && writeAll(cfd, announce.data(), announce.size()) &&
              readAll(cfd, in.data(), 12);
    for (auto _ : state) {
      if (!ok || !writeAll(cfd, request.data(), request.size()) ||
          !readAll(cfd, in.data(), in.size())) {
        state.SkipWithError("round trip failed");
        break;
      }
      ok = std::memcmp(in.data(), reply.data(), reply.size()) == 0;
    }
  } else {
    DBStubPtr db(new DBStub(cfd, true, 740));
    RString got;
    for (auto _ : state) {
      if (!db->GetObject(5u, got) || got.length() != static_cast<int>(rec.size())) {
        state.SkipWithError("GetObject failed");
        break;
      }
    }
  }
  shutdown(cfd, SHUT_RDWR);
  peer.join();
  close(cfd);
  close(sfd);
}

void decodeRecords(benchmark::State& state) {
  const bool raw = state.range(0) != 0;
  const int32_t count = zrbench::scaled(200, 4);
  const size_t size = static_cast<size_t>(zrbench::scaled(1024, 64));
  // ids, lengths, then the records' text
  std::string body;
  put32(body, static_cast<uint32_t>(count));
  for (int32_t k = 0; k < count; ++k) put32(body, static_cast<uint32_t>(100 + k));
  for (int32_t k = 0; k < count; ++k) put32(body, static_cast<uint32_t>(size));
  std::string text;
  for (int32_t k = 0; k < count; ++k) {
    std::string rec = "ObjectID=0x" + std::to_string(100000000 + k) + "\n";
    rec.resize(size - 1, 'x');
    text += rec + '\n';
  }
  body += text + '\0';
  const std::string reply = message(DbCode::GETOBJECTS, 740, body);

  if (raw) {
    std::vector<char> copy(body.size());
    for (auto _ : state) {
      std::memcpy(copy.data(), body.data(), body.size());
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(body.size()));
    return;
  }

  int fd[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  fcntl(fd[1], F_SETFL, fcntl(fd[1], F_GETFL) | O_NONBLOCK);
  {
    rpcstream s;
    s.attach(fd[0]);
    s.setBinary(true);
    s.nonblocking(true);
    for (auto _ : state) {
      state.PauseTiming();
      // Feed the whole reply into the stream's buffer.
      size_t sent = 0;
      RpcHdr h;
      bool complete = false;
      for (int spins = 0; !complete && spins < 1000000 && s.good(); ++spins) {
        if (sent < reply.size()) {
          const ssize_t w = write(fd[1], reply.data() + sent, reply.size() - sent);
          if (w > 0) sent += static_cast<size_t>(w);
        }
        s >> h;
        complete = s.good() && !s.incomplete_request();
      }
      state.ResumeTiming();
      DbReply r;
      if (!complete || !dbReadReply(s, h, DbForm::kRecords, r) || r.count != count ||
          r.text.length() != static_cast<int>(text.size())) {
        state.SkipWithError("decoding failed");
        break;
      }
      benchmark::DoNotOptimize(r.lengths[0]);
    }
    s.close();
  }
  close(fd[0]);
  close(fd[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}

}  // namespace

BENCHMARK(getObjectRoundTrip)->ArgName("raw")->Arg(0)->Arg(1)->Apply(zrbench::minTime<2>);
BENCHMARK(decodeRecords)->ArgName("memcpy")->Arg(0)->Arg(1)->Apply(zrbench::minTime<2>);

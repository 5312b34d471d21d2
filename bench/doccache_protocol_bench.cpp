// The document cache protocol's bulk messages through the protocol objects
// against a raw exchange of the same bytes, in the same run.
//
// PUT: the client writes PUT with a document of the given size through
// Protocol19 over a ProtocolZRRpcRequest (binary style); the server, in its
// own thread, reads it with readPUT into a DataPtr and answers OK, which the
// client reads. DATA: the client writes a GET, the server answers DATA of
// the given size, the client reads it with readDATA. Both sides use passive
// ZR readers and writers over a UNIX socket pair, as a blocking program
// does. The raw variants move the same bytes (the request's 12-byte header,
// the 8 bytes of type and count, the document) with read() and write()
// directly, into a buffer made once, and the same small answer.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/Dispatch/zrrpcreader.h"
#include "common/Dispatch/zrrpcwriter.h"
#include "common/doccache/stub/protversions.h"
#include "kit/pairs.h"
#include "kit/smoke.h"

namespace {

const int kDocument = 1 << 20;

int documentSize() { return zrbench::scaled(kDocument, 4096); }

// One negotiated end: its reader, and Protocol19 over a medium on its writer.
struct End {
  explicit End(int fd) {
    SocketPtr s(new Socket(fd));
    io = new TransparentSocketIO(s);
    negotiater = new ZRIVRpcNegotiater(true, io);
  }
  bool negotiate() {
    if (negotiater->doIt(nullptr) != ZRRpcNegotiater::NEG_DONE) return false;
    reader = new ZRRpcReader(io, negotiater);
    medium = new ProtocolZRRpcRequest(new ZRRpcWriter(io, negotiater));
    protocol = ProtocolBase::protocol(ProtocolMediumPtr(medium), 19);
    keep = medium;
    return true;
  }
  // The next request, made current; false when the connection ended.
  bool next() {
    ZRRpcIRequestPtr q;
    if (!reader->read(q)) return false;
    medium->setIRequest(q);
    return true;
  }
  ~End() { delete protocol; }

  TransparentIOPtr io;
  ZRRpcNegotiaterPtr negotiater;
  ZRRpcReaderPtr reader;
  ProtocolZRRpcRequest* medium = nullptr;
  ProtocolMediumPtr keep;
  ProtocolBase* protocol = nullptr;
};

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool readAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void BM_PutProtocol(benchmark::State& state) {
  const int size = documentSize();
  int cfd = -1, sfd = -1;
  if (!zrbench::connectedPair(false, &cfd, &sfd)) return state.SkipWithError("no socket pair");
  End client(cfd);
  std::thread server([sfd] {
    End s(sfd);
    if (!s.negotiate()) return;
    while (s.next()) {
      DataPtr content;
      int32_t type = 0;
      if (s.protocol->readPUT(content, type).failed()) break;
      s.protocol->writeOK(ProtocolArgs(static_cast<int32_t>(s.medium->iRequest()->reference())));
    }
  });
  if (!client.negotiate()) {
    server.join();
    return state.SkipWithError("negotiation failed");
  }
  const RString document(std::string(static_cast<size_t>(size), 'd').c_str());
  int32_t ref = 0;
  for (auto _ : state) {
    client.protocol->writePUT(ProtocolArgs(++ref), document, 3);
    if (!client.next()) {
      state.SkipWithError("no OK");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  client.io->doTheHack(0, nullptr);  // closes the connection: the server ends
  server.join();
}

void BM_PutRaw(benchmark::State& state) {
  const int size = documentSize();
  int cfd = -1, sfd = -1;
  if (!zrbench::connectedPair(false, &cfd, &sfd)) return state.SkipWithError("no socket pair");
  const size_t total = 12 + 8 + static_cast<size_t>(size);
  std::thread server([sfd, total] {
    std::vector<char> in(total);
    const char ok[12] = {12};
    while (readAll(sfd, in.data(), total) && writeAll(sfd, ok, sizeof ok)) {
    }
    close(sfd);
  });
  std::vector<char> out(total, 'd');
  char ok[12];
  for (auto _ : state) {
    if (!writeAll(cfd, out.data(), total) || !readAll(cfd, ok, sizeof ok)) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  close(cfd);
  server.join();
}

void BM_DataProtocol(benchmark::State& state) {
  const int size = documentSize();
  int cfd = -1, sfd = -1;
  if (!zrbench::connectedPair(false, &cfd, &sfd)) return state.SkipWithError("no socket pair");
  End client(cfd);
  std::thread server([sfd, size] {
    End s(sfd);
    if (!s.negotiate()) return;
    const std::string document(static_cast<size_t>(size), 'd');
    while (s.next()) {
      LRN doc;
      ZRRangeSpec range;
      if (s.protocol->readGET(doc, range).failed()) break;
      s.protocol->writeDATA(ProtocolArgs(static_cast<int32_t>(s.medium->iRequest()->reference())),
                            document.data(), size);
    }
  });
  if (!client.negotiate()) {
    server.join();
    return state.SkipWithError("negotiation failed");
  }
  int32_t ref = 0;
  for (auto _ : state) {
    client.protocol->writeGET(ProtocolArgs(++ref), LRN(5, -1), ZRRangeSpec());
    DataPtr content;
    if (!client.next() || client.protocol->readDATA(content).failed() || !content.ok() ||
        content->size() != size) {
      state.SkipWithError("no DATA");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  client.io->doTheHack(0, nullptr);
  server.join();
}

void BM_DataRaw(benchmark::State& state) {
  const int size = documentSize();
  int cfd = -1, sfd = -1;
  if (!zrbench::connectedPair(false, &cfd, &sfd)) return state.SkipWithError("no socket pair");
  const size_t total = 12 + 4 + static_cast<size_t>(size);
  std::thread server([sfd, total] {
    const std::vector<char> out(total, 'd');
    char get[32];
    while (readAll(sfd, get, sizeof get) && writeAll(sfd, out.data(), total)) {
    }
    close(sfd);
  });
  std::vector<char> in(total);
  const char get[32] = {32};
  for (auto _ : state) {
    if (!writeAll(cfd, get, sizeof get) || !readAll(cfd, in.data(), total)) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  close(cfd);
  server.join();
}

BENCHMARK(BM_PutProtocol)->UseRealTime();
BENCHMARK(BM_PutRaw)->UseRealTime();
BENCHMARK(BM_DataProtocol)->UseRealTime();
BENCHMARK(BM_DataRaw)->UseRealTime();

}  // namespace

// The client stub against a minimal session-server peer on loopback TCP,
// each beside its raw baseline in the same run:
//   - GetObject round trips (200-byte record, text and binary) against a
//     raw request and reply of the same sizes on a socket;
//   - a code-11 reply of 200 records of about 1 KB, compressed, into the
//     stub's record list, against LZW decoding of the same bytes alone;
//   - FtDocList normalise and weight sort of hits with 30% repeated ids,
//     against std::sort, std::unique and a weight sort of the same data.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/transparentio.h"
#include "common/fulltext/common/doclist.h"
#include "common/server/kvstub.h"
#include "common/utils/lzw.h"
#include "common/utils/socket.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"

namespace {

// Connects to the loopback port and sets TCP_NODELAY, so each small request frame is sent at once
// rather than held back to join later writes, which would add delay to every round trip.
int connectLocal(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Binary gives the four raw bytes of v in host byte order; text gives the decimal and a blank, for
// example 5 becomes "5 ".
std::string encode(bool binary, uint32_t v) {
  return binary ? std::string(reinterpret_cast<char*>(&v), 4) : std::to_string(v) + " ";
}

// Builds a frame of length, number, code and body. In binary the length counts its own word, the
// number and the code (12 bytes) plus the body, so a 10-byte body gives 22.
std::string framed(bool binary, uint32_t number, int32_t code, const std::string& body) {
  if (binary)
    return encode(true, uint32_t(12 + body.size())) + encode(true, number) +
           encode(true, uint32_t(code)) + body;
  const std::string rest = std::to_string(number) + " " + std::to_string(code) + " " + body;
  char len[16];
  // The text length is written right-aligned in ten characters plus a blank, and it counts those
  // 11 characters; a rest of 20 characters gives "        31 ".
  std::snprintf(len, sizeof len, "%10zu ", 11 + rest.size());
  return len + rest;
}

// A peer answering code 7 with a fixed record and code 11 with a fixed
// body, in the encoding the client asks for.
class Peer {
 public:
  // The listener exists before the thread starts, so run can accept at once; the Peer serves
  // exactly one connection.
  Peer(bool binary, uint32_t readyWord, std::string body7, std::string body11)
      : binary_(binary), word_(readyWord), body7_(std::move(body7)), body11_(std::move(body11)) {
    listen_ = zrbench::listenLoopback(&port_);
    thread_ = std::thread([this] { run(); });
  }
  // join blocks until run leaves its loop, which happens only when a read from the client fails or
  // comes up short.
  ~Peer() {
    thread_.join();
    close(listen_);
  }
  int port() const { return port_; }
  std::string num(uint32_t v) const { return encode(binary_, v); }
  std::string frame(uint32_t number, int32_t code, const std::string& body) const {
    return framed(binary_, number, code, body);
  }

 private:
  void run() {
    int fd = accept(listen_, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char c;
    // The handshake: the peer sends "T" for binary or "F" for text, then waits for one byte;
    // binary adds a byte-order letter and one more byte back.
    zrbench::sendAll(fd, binary_ ? "T" : "F");
    zrbench::readAll(fd, &c, 1);
    if (binary_) {
      zrbench::sendAll(fd, std::string(1, iosb::byteOrderLetter()));
      zrbench::readAll(fd, &c, 1);
    }
    for (;;) {
      uint32_t number = 0, code = 0;
      std::string rest;
      if (binary_) {
        uint32_t len;
        if (!zrbench::readAll(fd, reinterpret_cast<char*>(&len), 4)) break;
        // The binary length counts its own four bytes, so the rest holds number, code and body.
        rest.resize(len - 4);
        if (!zrbench::readAll(fd, &rest[0], rest.size())) break;
        std::memcpy(&number, rest.data(), 4);
        std::memcpy(&code, rest.data() + 4, 4);
      } else {
        // Eleven head bytes hold the padded length; the twelfth stays zero so strtoul stops there,
        // and the rest is that length minus 11.
        char head[12] = {0};
        if (!zrbench::readAll(fd, head, 11)) break;
        rest.resize(std::strtoul(head, nullptr, 10) - 11);
        if (!zrbench::readAll(fd, &rest[0], rest.size())) break;
        number = uint32_t(std::strtoul(rest.c_str(), nullptr, 10));
        // The code is the second blank-separated field, after the number.
        code = uint32_t(std::strtoul(rest.c_str() + rest.find(' ') + 1, nullptr, 10));
      }
      // A code-25 reply carries readyWord where the request number would go, with a zero body; any
      // code other than 25, 7 and 11 gets no reply.
      if (code == 25) zrbench::sendAll(fd, frame(word_, 25, num(0)));
      if (code == 7) zrbench::sendAll(fd, frame(number, 7, body7_));
      if (code == 11) zrbench::sendAll(fd, frame(number, 11, body11_));
    }
    close(fd);
  }

  bool binary_;
  uint32_t word_;
  std::string body7_, body11_;
  int listen_;
  int port_;
  std::thread thread_;
};

// The stub comes from new; the benchmarks hold it with ref and give it up with unref.
KvStub* connectStub(int port, bool binary) {
  KvStub::Options o;
  o.binary = binary;
  o.identify = false;
  return new KvStub("127.0.0.1", port, o);
}

// The header line is 20 characters, so the record is 200 bytes.
const std::string kRecord = "ObjectID=0x00000005\n" + std::string(180, 'r');

void BM_GetObjectStub(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  // A leading zero, the record and a closing NUL, the same bytes the raw baseline sends back.
  const std::string body = encode(binary, 0) + kRecord + std::string(1, '\0');
  Peer p(binary, 740, body, "");
  KvStub* stub = connectStub(p.port(), binary);
  stub->ref();
  RString record;
  for (auto _ : state) {
    // A failed call marks the run skipped, but the loop still runs to its end.
    if (!stub->GetObject(ObjectID(5u), record)) state.SkipWithError("GetObject failed");
  }
  stub->unref();
}
BENCHMARK(BM_GetObjectStub)->Arg(0)->Arg(1)->ArgName("binary");

// The same request and reply sizes written and read raw.
void BM_GetObjectRaw(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  // Same frame sizes as the stub's exchange, with no handshake, so only the stub's own work
  // differs.
  const std::string request = framed(binary, 1, 7, encode(binary, 5));
  const std::string reply =
      framed(binary, 1, 7, encode(binary, 0) + kRecord + std::string(1, '\0'));
  int port;
  int l = zrbench::listenLoopback(&port);
  std::thread server([&] {
    int fd = accept(l, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string in(request.size(), '\0');
    while (zrbench::readAll(fd, &in[0], in.size())) zrbench::sendAll(fd, reply);
    close(fd);
  });
  int fd = connectLocal(port);
  std::string back(reply.size(), '\0');
  for (auto _ : state) {
    zrbench::sendAll(fd, request);
    // Reads exactly one reply's bytes, without parsing them.
    zrbench::readAll(fd, &back[0], back.size());
  }
  close(fd);
  server.join();
  close(l);
}
BENCHMARK(BM_GetObjectRaw)->Arg(0)->Arg(1)->ArgName("binary");

// 200 records of about 1 KB, as one text.
std::string recordsText(int n, std::vector<int32_t>& lengths) {
  // A fixed seed gives both record benchmarks the same text. Keyword lines are added until a
  // record reaches 1000 bytes; a line has at most 13 characters, so each record is 1000 to 1012
  // bytes.
  std::mt19937 rng(7);
  std::string all;
  for (int i = 0; i < n; ++i) {
    std::string r =
        "ObjectID=0x" + std::to_string(1000 + i) + "\nTitle=record " + std::to_string(i) + "\n";
    while (r.size() < 1000) r += "Keyword=" + std::to_string(rng() % 5000) + "\n";
    lengths.push_back(int32_t(r.size()));
    all += r;
  }
  return all;
}

std::string compressed(const std::string& bytes) {
  int32_t inLength = int32_t(bytes.size()), outLength = 0;
  char* out = nullptr;
  lzw_compress(bytes.data(), inLength, out, outLength, 12, 0, nullptr);
  // The buffer lzw_compress fills is copied into the string and then released with delete[].
  std::string z(out, size_t(outLength));
  delete[] out;
  return z;
}

const int kRecords = 200;

void BM_RecordsReplyStub(benchmark::State& state) {
  const int n = zrbench::scaled(kRecords, 5);
  std::vector<int32_t> lengths;
  const std::string text = recordsText(n, lengths);
  // The text code-11 body is "0", the count, every id, every length, then the compressed bytes;
  // for n=2 it could be "0 2 1000 1001 1003 1008 " followed by the bytes.
  std::string body = "0 " + std::to_string(n) + " ";
  for (int i = 0; i < n; ++i) body += std::to_string(1000 + i) + " ";
  for (int32_t l : lengths) body += std::to_string(l) + " ";
  body += compressed(text);
  Peer p(false, 740 | (1u << 30), "", body);
  KvStub* stub = connectStub(p.port(), false);
  stub->ref();
  RStringArray records;
  for (auto _ : state) {
    // The id array is rebuilt each time, so building it is part of the timed work.
    ObjIdArray ids;
    for (int i = 0; i < n; ++i) ids.insert(ObjectID(uint32_t(1000 + i)));
    if (!stub->ObjectByIdQuery(ids, "", records, 0) || records.count() != n)
      state.SkipWithError("records reply failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  stub->unref();
}
BENCHMARK(BM_RecordsReplyStub)->Unit(benchmark::kMicrosecond);

void BM_RecordsLzwOnly(benchmark::State& state) {
  const int n = zrbench::scaled(kRecords, 5);
  std::vector<int32_t> lengths;
  const std::string z = compressed(recordsText(n, lengths));
  for (auto _ : state) {
    char* out = nullptr;
    int32_t count = 0, capacity = 0;
    // Each pass decodes into a fresh buffer and frees it, so allocation is timed too.
    lzw_decompress(z.data(), int32_t(z.size()), out, count, capacity, 12, 0, nullptr);
    benchmark::DoNotOptimize(out);
    delete[] out;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_RecordsLzwOnly)->Unit(benchmark::kMicrosecond);

// Hits with 30% repeated ids.
std::vector<std::pair<uint32_t, float>> hits(int n) {
  std::mt19937 rng(11);
  std::vector<std::pair<uint32_t, float>> h;
  // For n=10, distinct is 7: the first seven ids are random and the last three copy ids drawn from
  // those seven. Weights fall between 0.01 and 100.0.
  const int distinct = n - n * 3 / 10;
  for (int i = 0; i < n; ++i) {
    const uint32_t id = i < distinct ? rng() : h[size_t(rng() % distinct)].first;
    h.emplace_back(id, 0.01f + float(rng() % 10000) / 100.0f);
  }
  return h;
}

void BM_DocListNormaliseSort(benchmark::State& state) {
  const auto h = hits(zrbench::scaled(100000, 100));
  for (auto _ : state) {
    // Building the list and deleting it are left out of the timing; only normalise and sort(1) are
    // measured.
    state.PauseTiming();
    FtDocList* list = new FtDocList(1.0f);
    for (const auto& x : h)
      list->add(new FtDocListNode(new FtDocument(x.first, Features(x.second))));
    state.ResumeTiming();
    list->normalise();
    list->sort(1);
    benchmark::DoNotOptimize(list->first());
    state.PauseTiming();
    delete list;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DocListNormaliseSort)->Unit(benchmark::kMillisecond);

void BM_StdSortUniqueWeight(benchmark::State& state) {
  const auto h = hits(zrbench::scaled(100000, 100));
  for (auto _ : state) {
    // The copy is timed here, unlike list building in the DocList benchmark. std::unique keeps the
    // first entry of each run of equal ids, and the last sort orders weights from highest to
    // lowest.
    auto v = h;
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    v.erase(std::unique(v.begin(), v.end(),
                        [](const auto& a, const auto& b) { return a.first == b.first; }),
            v.end());
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_StdSortUniqueWeight)->Unit(benchmark::kMillisecond);

}  // namespace

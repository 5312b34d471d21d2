// A collection key query (code 10) spread over four other session servers,
// each answering 200 ms after the request, against its raw baseline in the
// same run: one loopback request/reply with a peer that answers after the
// same delay. The session sends every remote part before it waits for any,
// so the query should take about one delay, not four.
//
// Set-up (root): the bench's own network namespace (made by the lumastore
// kit, whose database the session's stub talks to), the four peers on port
// 418 of 192.0.2.21 to 192.0.2.24 on its lo; the session reader runs in
// this process with its client on a socket pair, and its executor is called
// directly.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "kit/lumastoreserver.h"
#include "kit/pairs.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/serversettings.h"

namespace {

const int kDelayMs = 200;
const char* const kAddresses[] = {"192.0.2.21", "192.0.2.22", "192.0.2.23", "192.0.2.24"};
const uint32_t kServers[] = {0xc0000215u, 0xc0000216u, 0xc0000217u, 0xc0000218u};

uint32_t get32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::string u32(uint32_t v) {
  std::string b;
  zrbench::put32(b, v);
  return b;
}

// A session-server peer on address:418: binary encoding in this host's
// order, answers ready (740), identification, and each collection query
// with one hit after kDelayMs. One connection, served on its own thread.
class SlowPeer {
 public:
  explicit SlowPeer(const char* address) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(418);
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listen_, 4) != 0) {
      close(listen_);
      listen_ = -1;
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~SlowPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
  }
  bool ok() const { return listen_ >= 0; }

 private:
  bool readMessage(int fd, std::string& m) {
    char head[4];
    if (!zrbench::readAll(fd, head, 4)) return false;
    uint32_t length;
    std::memcpy(&length, head, 4);
    if (length < 12 || length > (1u << 20)) return false;
    m.assign(length - 4, '\0');
    return zrbench::readAll(fd, &m[0], m.size());
  }
  void run() {
    int fd = -1;
    while (!stop_ && fd < 0) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) fd = accept(listen_, nullptr, nullptr);
    }
    if (fd < 0) return;
    const uint16_t probe = 1;
    const char order = *reinterpret_cast<const char*>(&probe) == 1 ? 'l' : 'B';
    char letter = 0;
    if (!zrbench::sendAll(fd, "T") || !zrbench::readAll(fd, &letter, 1) || letter != 'T' ||
        !zrbench::sendAll(fd, std::string(1, order)) || !zrbench::readAll(fd, &letter, 1)) {
      close(fd);
      return;
    }
    std::string m;
    while (!stop_ && readMessage(fd, m)) {
      const uint32_t number = get32(m, 0);
      const int32_t code = static_cast<int32_t>(get32(m, 4));
      std::string reply;
      if (code == 25) {
        reply = zrbench::message(25, 740, u32(0));
      } else if (code == 24) {
        reply = zrbench::message(24, number, std::string("0x0000002a bench") + '\0');
      } else if (code == 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
        reply = zrbench::message(10, number, u32(0) + u32(1) + u32(0x31));
      } else {
        continue;
      }
      if (!zrbench::sendAll(fd, reply)) break;
    }
    close(fd);
  }

  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The session: reader, writer on a socket pair, the database stub on the
// bench's lumastore, and the four peers.
class Session {
 public:
  static Session& instance() {
    static Session* s = new Session;
    return *s;
  }
  bool ok() const { return ok_; }
  // One collection query over a collection of each peer; true when every
  // peer's hit came back.
  bool query() {
    KvsRequest q(++number_, 10);
    q.idsKnown = true;
    for (uint32_t server : kServers) q.ids.insert(GlobalOid(server, 7));
    q.text1 = "Name=rain";
    reader_->r_GetObjByQueryColl(&q);
    // The reply: length, ref, code, error, count and the ids.
    std::string reply(4, '\0');
    if (!zrbench::readAll(client_, &reply[0], 4)) return false;
    uint32_t length;
    std::memcpy(&length, reply.data(), 4);
    reply.resize(length);
    if (!zrbench::readAll(client_, &reply[4], length - 4)) return false;
    return length >= 20 && get32(reply, 12) == 0 && get32(reply, 16) == 4;
  }

 private:
  Session() {
    zrbench::BenchServer& db = zrbench::BenchServer::instance();
    if (!db.ok()) return;
    for (const char* a : kAddresses) {
      const std::string command = std::string("ip addr add ") + a + "/32 dev lo";
      if (system(command.c_str()) != 0) return;
    }
    for (const char* a : kAddresses) {
      peers_.emplace_back(new SlowPeer(a));
      if (!peers_.back()->ok()) return;
    }
    ServerSettings::instance().serverId = 0xc000020au;
    int server = -1;
    if (!zrbench::connectedPair(false, &client_, &server)) return;
    const uint16_t probe = 1;
    const std::string letters =
        std::string("T") + (*reinterpret_cast<const char*>(&probe) == 1 ? 'l' : 'B');
    if (!zrbench::sendAll(client_, letters)) return;
    writer_ = new Writer(server);
    char answer[2];
    if (!zrbench::readAll(client_, answer, 2)) return;
    db_ = new KVDBStub("127.0.0.1", db.port(), nullptr, true);
    ft_ = new FtStub("127.0.0.1", 1, false, false);
    dc_ = new DcStub(RString("ServId=0x00000000\n"), RString(".dcport"), false, 20, true);
    reader_.reset(new KVSReader(writer_->stream(), writer_.ptr(), db_.ptr(), ft_.ptr(), dc_.ptr(),
                                10, "127.0.0.1", nullptr));
    reader_->oidMap().setDistributed();
    ok_ = query();  // connects and identifies to every peer
  }

  bool ok_ = false;
  int client_ = -1;
  uint32_t number_ = 0;
  std::vector<std::unique_ptr<SlowPeer>> peers_;
  WriterPtr writer_;
  KVDBStubPtr db_;
  FtStubPtr ft_;
  SmartPtr<DcStub> dc_;
  std::unique_ptr<KVSReader> reader_;
};

void BM_CollectionQueryFourSlowServers(benchmark::State& state) {
  Session& s = Session::instance();
  if (!s.ok()) {
    state.SkipWithError("no session with four peers (needs root)");
    return;
  }
  for (auto _ : state) {
    if (!s.query()) {
      state.SkipWithError("the query did not gather four hits");
      return;
    }
  }
}
BENCHMARK(BM_CollectionQueryFourSlowServers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(zrbench::scaled(10, 1));

// Raw baseline: one request and one reply over loopback TCP with a peer
// thread that answers after the same delay.
void BM_RawRoundTripOneSlowPeer(benchmark::State& state) {
  int client = -1, server = -1;
  if (!zrbench::connectedPair(true, &client, &server, true)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  std::thread peer([server] {
    std::string m(4, '\0');
    while (zrbench::readAll(server, &m[0], 4)) {
      uint32_t length;
      std::memcpy(&length, m.data(), 4);
      std::string rest(length - 4, '\0');
      if (!zrbench::readAll(server, &rest[0], rest.size())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
      if (!zrbench::sendAll(server,
                            zrbench::message(10, get32(rest, 0), u32(0) + u32(1) + u32(0x31))))
        break;
    }
  });
  const std::string request =
      zrbench::message(10, 1, u32(1) + u32(7) + std::string("Name=rain") + '\0');
  for (auto _ : state) {
    std::string reply(24, '\0');
    if (!zrbench::sendAll(client, request) || !zrbench::readAll(client, &reply[0], reply.size())) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  shutdown(client, SHUT_RDWR);
  peer.join();
  close(client);
  close(server);
}
BENCHMARK(BM_RawRoundTripOneSlowPeer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(zrbench::scaled(10, 1));

}  // namespace

// Document delivery and content update against raw baselines in one run.
//
// BM_Delivery: a document of 100 MB (scaled) stored as a file of the
// stashkeep stand-in is delivered to a listening socket of ours through
// KVSReader::r_PipeDocument (one database request for the record, one
// cache request; the stand-in sends the data), against socat copying the
// same file to the same socket over loopback. Each iteration ends when the
// receiving thread has read every byte.
//
// BM_ContentUpdate: 1 KB content updates of one document through
// KVSReader::r_PutDocument (lock, the cache fetching the content from our
// offering socket, change, fetch, full-text exchange at the seekwell
// stand-in, removal of the old content, unlock), against the same requests
// sent straight through the same stubs from this process. Items are
// updates, so items_per_second is the update rate.
//
// The database is a peer thread over loopback TCP that answers GETANDLOCK,
// GETOBJECT, CHANGEOBJECT and UNLOCK, keeping the document's "Path" as the
// last change set it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/rpcstream.h"
#include "common/doccache/common/storedpath.h"
#include "common/kestova/recordtext.h"
#include "common/kestova/zrdcheader.h"
#include "common/server/dbprotocol.h"
#include "kit/pairs.h"
#include "kit/quiet.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"
#include "kit/standins.h"
#include "server/kvserver/kvsreader.h"

namespace {

using zrbench::message;
using zrbench::put32;
using zrbench::readAll;
using zrbench::writeAll;

const uint32_t kDoc = 5;

// The database peer (binary, this host's order, version 740).
class DbPeer {
 public:
  explicit DbPeer(int fd) : fd_(fd) {
    thread_ = std::thread([this] { run_(); });
  }
  ~DbPeer() { thread_.join(); }
  void setPath(const std::string& p) {
    std::lock_guard<std::mutex> g(m_);
    path_ = p;
  }

 private:
  std::string record_() {
    std::lock_guard<std::mutex> g(m_);
    return "ObjectID=0x00000005\nType=Document\nDocumentType=text\nTitle=en:Bench\nPath=" + path_ +
           "\n";
  }
  void run_() {
    char letter;
    if (!writeAll(fd_, "T", 1) || !readAll(fd_, &letter, 1)) return;
    const char order = iosb::byteOrderLetter();
    if (!writeAll(fd_, &order, 1) || !readAll(fd_, &letter, 1)) return;
    std::vector<char> in;
    for (;;) {
      uint32_t head[3];
      if (!readAll(fd_, reinterpret_cast<char*>(head), sizeof head) || head[0] < 12) return;
      in.resize(head[0] - 12);
      if (!in.empty() && !readAll(fd_, in.data(), in.size())) return;
      std::string body;
      const int32_t code = static_cast<int32_t>(head[2]);
      if (code == DbCode::MESSAGE) {
        body = "";
      } else if (code == DbCode::GETOBJECT || code == DbCode::GETANDLOCK) {
        put32(body, 0);
        body += record_() + '\0';
      } else if (code == DbCode::CHANGEOBJECT) {
        const std::string change(in.data() + 4);
        const size_t at = change.find("add Path=");
        if (at != std::string::npos) {
          const size_t end = change.find('\n', at);
          setPath(
              change.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9));
        }
        put32(body, 0);
      } else if (code == DbCode::UNLOCK) {
        put32(body, 0);
      } else {
        return;
      }
      const std::string reply = message(code, 740, body);
      if (!writeAll(fd_, reply.data(), reply.size())) return;
    }
  }

  int fd_;
  std::mutex m_;
  std::string path_;
  std::thread thread_;
};

zrbench::StandIns& standIns() {
  static zrbench::StandIns s;
  return s;
}

// One session: its client on a socket pair, its database the peer, its
// cache and full-text stubs at the stand-ins.
struct BenchSession {
  BenchSession() {
    zrbench::StandIns& si = standIns();
    ok = si.ok && zrbench::connectedPair(true, &dbClient, &dbServer) &&
         zrbench::connectedPair(false, &client, &server);
    if (!ok) return;
    peer.reset(new DbPeer(dbServer));
    ok = ::write(client, "Tl", 2) == 2;
    writer = new Writer(server);
    char answer[2];
    ok = ok && readAll(client, answer, 2);
    db = new KVDBStub(dbClient, nullptr, true);
    ft = new FtStub("127.0.0.1", si.ftPort, false, false);
    dc = new DcStub(RString("ServId=0x00000000\n"), RString(si.registry.c_str()), false, 20, true);
    reader.reset(new KVSReader(writer->stream(), writer.ptr(), db.ptr(), ft.ptr(), dc.ptr(), 10,
                               "127.0.0.1", nullptr));
  }
  ~BenchSession() {
    reader.reset();
    db = nullptr;
    writer = nullptr;
    if (dbClient >= 0) shutdown(dbClient, SHUT_RDWR);
    peer.reset();
    for (int fd : {dbClient, dbServer, client, server})
      if (fd >= 0) close(fd);
  }
  // Reads the executor's reply (header and error: 16 bytes); its error.
  int32_t reply() {
    uint32_t r[4];
    if (!readAll(client, reinterpret_cast<char*>(r), sizeof r)) return -1;
    return static_cast<int32_t>(r[3]);
  }

  bool ok = false;
  int dbClient = -1, dbServer = -1, client = -1, server = -1;
  std::unique_ptr<DbPeer> peer;
  WriterPtr writer;
  KVDBStubPtr db;
  FtStubPtr ft;
  SmartPtr<DcStub> dc;
  std::unique_ptr<KVSReader> reader;
};

// Accepts one connection on a listening socket and reads it to its end.
int64_t drainOne(int listenFd) {
  const int c = accept(listenFd, nullptr, nullptr);
  if (c < 0) return -1;
  static thread_local std::vector<char> block(1 << 20);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = read(c, block.data(), block.size());
    if (n <= 0) break;
    total += n;
  }
  close(c);
  return total;
}

void BM_Delivery(benchmark::State& state) {
  const bool raw = state.range(0) != 0;
  const int64_t size = static_cast<int64_t>(zrbench::scaled(100 << 20, 64 << 10));
  zrbench::StandIns& si = standIns();
  const std::string file = si.dir + "/sk/files/bench.doc";
  {
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || st.st_size != size) {
      std::string chunk(1 << 16, '\0');
      for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<char>(k * 31);
      FILE* f = std::fopen(file.c_str(), "wb");
      for (int64_t done = 0; f && done < size; done += static_cast<int64_t>(chunk.size()))
        std::fwrite(chunk.data(), 1,
                    static_cast<size_t>(std::min<int64_t>(chunk.size(), size - done)), f);
      if (f) std::fclose(f);
    }
  }
  BenchSession s;
  if (!s.ok) return state.SkipWithError("no session or stand-ins");
  s.peer->setPath("bench.doc");
  int port = 0;
  const int listener = zrbench::listenLoopback(&port, 4);
  const std::string socatTarget = "TCP:127.0.0.1:" + std::to_string(port);
  const std::string socatSource = "OPEN:" + file + ",rdonly";
  int64_t bytes = 0;
  zrbench::Quiet quiet;  // the session's event lines
  for (auto _ : state) {
    int64_t got = 0;
    std::thread receiver([&] { got = drainOne(listener); });
    if (raw) {
      const pid_t pid = fork();
      if (pid == 0) {
        execlp("socat", "socat", "-u", socatSource.c_str(), socatTarget.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
    } else {
      KvsRequest q(1, 36);
      q.object = GlobalOid(0, kDoc);
      q.idsKnown = true;
      q.port = port;
      q.text1 = "127.0.0.1";
      s.reader->r_PipeDocument(&q);
      const int32_t err = s.reply();
      if (err != 0) {
        receiver.detach();
        return state.SkipWithError(("delivery refused: " + std::to_string(err)).c_str());
      }
    }
    receiver.join();
    if (got < size) {
      state.SkipWithError("short delivery");
      break;
    }
    bytes += size;
  }
  close(listener);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Delivery)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("raw")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Offers 1 KB behind a data header to every connection, in a thread.
class Offer {
 public:
  Offer() : bytes_(1024, 'c') {
    fd_ = zrbench::listenLoopback(&port_, 16);
    ZRDcHeader h(0);
    h.size(static_cast<int32_t>(bytes_.size()));
    OBuffer head(64);
    h.write(head);
    bytes_ = std::string(head.data(), static_cast<size_t>(head.length())) + bytes_;
    thread_ = std::thread([this] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        zrbench::sendAll(c, bytes_);
        close(c);
      }
    });
  }
  ~Offer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  std::string bytes_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void BM_ContentUpdate(benchmark::State& state) {
  const bool raw = state.range(0) != 0;
  BenchSession s;
  if (!s.ok) return state.SkipWithError("no session or stand-ins");
  Offer offer;
  zrbench::Quiet quiet;
  int64_t updates = 0;
  for (auto _ : state) {
    if (raw) {
      // The executor's requests, straight through the stubs.
      RString record;
      if (!s.db->GetAndLock(ObjectID(kDoc), record)) return state.SkipWithError("lock failed");
      RString oldPath = valueOf(record, RString("Path="));
      LRN lrn;
      RString checksum;
      if (s.dc->receive_host("127.0.0.1", offer.port(), 0, lrn, checksum).failed())
        return state.SkipWithError("receive failed");
      RString change = RString("rem Path=") + oldPath + "\nadd Path=" + lrn.toString() +
                       "\nadd ZR_Checksum=" + checksum;
      if (!s.db->ChangeObject(ObjectID(kDoc), change)) return state.SkipWithError("change failed");
      RString changed;
      if (!s.db->GetObject(ObjectID(kDoc), changed)) return state.SkipWithError("fetch failed");
      s.ft->exchangeNoText(changed);
      s.dc->remove_text(oldPath);
      s.db->UNLOCK(ObjectID(kDoc));
    } else {
      KvsRequest q(1, 38);
      q.object = GlobalOid(0, kDoc);
      q.idsKnown = true;
      q.port = offer.port();
      q.text1 = "127.0.0.1";
      s.reader->r_PutDocument(&q);
      const int32_t err = s.reply();
      if (err != 0) return state.SkipWithError(("update refused: " + std::to_string(err)).c_str());
    }
    ++updates;
  }
  state.SetItemsProcessed(updates);
}
BENCHMARK(BM_ContentUpdate)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("raw")
    ->UseRealTime()
    ->Apply(zrbench::minTime<2>);

}  // namespace

// The session's object operations and query evaluation against their raw
// database requests, in one run.
//
// fetchObjectList: 10,000 ids in batches of 200 through KVSReader::
// fetchObjectList (records cut, "Dest=" lines mapped to session ids with
// their "GDest=" lines, distributed mode) against the same GETOBJECTS
// requests sent through DBStub::GetObjects with the records only cut out.
// A peer thread answers every GETOBJECTS over loopback TCP with a record
// of about 200 bytes (one "Dest=" line) per id asked for.
//
// Query expressions: each expression through KVSReader::GetObjByQuery
// against one GETOBJBYQUERY per key term of it through the stub; the peer
// answers the key queries from a fixed table. The counter "round_trips"
// is the number of database requests per expression.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/rpcstream.h"
#include "common/server/dbprotocol.h"
#include "kit/pairs.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"
#include "server/kvserver/kvsops.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/serversettings.h"

namespace {

using zrbench::readAll;
using zrbench::writeAll;

using zrbench::message;
using zrbench::put32;

std::string recordOf(uint32_t id) {
  char head[64];
  std::snprintf(head, sizeof head, "ObjectID=0x%08x\nDest=0x%08x\n", id, id + 100000);
  std::string r = std::string(head) + "Type=Document\nDocumentType=text\nTitle=en:A benchmark\n";
  while (r.size() < 200) r += "Keyword=word\n";
  return r;
}

// One key query's answer: complete or not, its ids and answer text.
struct QueryAnswer {
  bool complete;
  std::vector<uint32_t> ids;
  std::string text;
};

// The database peer: binary in this host's order, version 740; GETOBJECTS
// answered with a record per id, GETOBJBYQUERY from the table; counts the
// requests after the announcement.
class Peer {
 public:
  Peer(int fd, std::map<std::string, QueryAnswer> queries) : fd_(fd), queries_(std::move(queries)) {
    thread_ = std::thread([this] { run_(); });
  }
  ~Peer() { thread_.join(); }
  int64_t requests() const { return requests_.load(); }

 private:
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
      std::string reply;
      if (head[2] == DbCode::MESSAGE) {
        reply = message(DbCode::MESSAGE, 740, "");
      } else if (head[2] == DbCode::GETOBJECTS) {
        ++requests_;
        uint32_t count = 0;
        std::memcpy(&count, in.data() + 4, 4);
        std::string body, lengths, text;
        put32(body, count);
        for (uint32_t k = 0; k < count; ++k) {
          uint32_t id;
          std::memcpy(&id, in.data() + 8 + 4 * k, 4);
          put32(body, id);
          const std::string r = recordOf(id);
          put32(lengths, static_cast<uint32_t>(r.size()));
          text += r;
        }
        reply = message(DbCode::GETOBJECTS, 740, body + lengths + (count ? text + '\0' : ""));
      } else if (head[2] == DbCode::GETOBJBYQUERY) {
        ++requests_;
        const auto it = queries_.find(std::string(in.data()));
        const QueryAnswer a = it == queries_.end() ? QueryAnswer{true, {}, ""} : it->second;
        std::string body;
        put32(body, a.complete ? 1 : 0);
        put32(body, static_cast<uint32_t>(a.ids.size()));
        for (uint32_t id : a.ids) put32(body, id);
        body += a.text + '\0';
        reply = message(DbCode::GETOBJBYQUERY, 740, body);
      } else {
        return;
      }
      if (!writeAll(fd_, reply.data(), reply.size())) return;
    }
  }

  int fd_;
  std::map<std::string, QueryAnswer> queries_;
  std::atomic<int64_t> requests_{0};
  std::thread thread_;
};

// A session over the peer: its client on a socket pair, its database the
// peer's connection.
struct BenchSession {
  explicit BenchSession(std::map<std::string, QueryAnswer> queries = {}) {
    ok = zrbench::connectedPair(true, &dbClient, &dbServer) &&
         zrbench::connectedPair(false, &client, &server);
    if (!ok) return;
    peer.reset(new Peer(dbServer, std::move(queries)));
    ok = ::write(client, "Tl", 2) == 2;
    writer = new Writer(server);
    char answer[2];
    ok = ok && readAll(client, answer, 2);
    db = new KVDBStub(dbClient, nullptr, true);
    ft = new FtStub("127.0.0.1", 1, false, false);
    dc = new DcStub(RString("ServId=0x00000000\n"), RString(".dcport"), false, 20, true);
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

  bool ok = false;
  int dbClient = -1, dbServer = -1, client = -1, server = -1;
  std::unique_ptr<Peer> peer;
  WriterPtr writer;
  KVDBStubPtr db;
  FtStubPtr ft;
  SmartPtr<DcStub> dc;
  std::unique_ptr<KVSReader> reader;
};

void fetchObjectList(benchmark::State& state) {
  const bool raw = state.range(0) != 0;
  const int32_t n = zrbench::scaled(10000, 400);
  ServerSettings& settings = ServerSettings::instance();
  const int32_t savedReceive = settings.maxReceive;
  settings.maxReceive = 200;
  settings.serverId = 0x0a000001u;
  BenchSession s;
  if (!s.ok) {
    state.SkipWithError("no session");
    return;
  }
  s.reader->oidMap().setDistributed();
  ObjIdArray all;
  for (int32_t k = 1; k <= n; ++k) all.append(ObjectID(static_cast<uint32_t>(k)));
  int64_t records = 0;
  for (auto _ : state) {
    if (raw) {
      for (int32_t k = 0; k < n; k += 200) {
        ObjIdArray part(all, k, n - k < 200 ? n - k : 200);
        DbLengths lengths;
        RString text;
        s.db->GetObjects(0, part, lengths, text);
        int offset = 0;
        for (int32_t r = 0; r < lengths.count(); ++r) {
          RString one(text.chars() + offset, lengths[r]);
          offset += lengths[r];
          benchmark::DoNotOptimize(one.chars());
          ++records;
        }
      }
    } else {
      ObjIdArray ids(all);
      ObjectRecordList list;
      if (s.reader->fetchObjectList("", ids, list, 0) != 0 || list.count() != n) {
        state.SkipWithError("fetchObjectList failed");
        break;
      }
      records += list.count();
    }
  }
  state.counters["records"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  settings.maxReceive = savedReceive;
}

std::vector<uint32_t> range(uint32_t from, uint32_t count) {
  std::vector<uint32_t> v;
  for (uint32_t k = 0; k < count; ++k) v.push_back(from + k);
  return v;
}

// The expressions and the key terms a direct evaluation would ask.
struct Expression {
  const char* text;
  std::vector<const char*> terms;
};
const Expression kExpressions[] = {
    {"A=1||B=2", {"A=1", "B=2"}},  // two complete terms
    {"A=1&&B=2", {"A=1", "B=2"}},  // B overflows: A's records are checked
    {"K=x", {"K=x"}},              // a paged overflow
};

void queryExpression(benchmark::State& state) {
  const Expression& e = kExpressions[state.range(0)];
  const bool raw = state.range(1) != 0;
  std::map<std::string, QueryAnswer> table = {
      {"A=1", {true, range(1000, 40), ""}},
      {"B=2", {false, {1005, 7000}, "#Keyword=wo*"}},
      {"#Keyword=wo*", {false, {}, ""}},
      {"K=x", {false, range(1, 500), "page1"}},
      {"page1", {false, range(501, 500), "page2"}},
      {"page2", {true, range(1001, 500), ""}},
  };
  if (std::string(e.text) == "A=1||B=2") table["B=2"] = QueryAnswer{true, range(1020, 40), ""};
  BenchSession s(table);
  if (!s.ok) {
    state.SkipWithError("no session");
    return;
  }
  const int64_t before = s.peer->requests();
  for (auto _ : state) {
    if (raw) {
      for (const char* term : e.terms) {
        ObjIdArray ids;
        RString answer;
        s.db->GetObjByQuery(term, ids, answer);
        benchmark::DoNotOptimize(ids.count());
      }
    } else {
      std::string text = e.text;
      ObjIdArray result;
      RString residual;
      const int32_t code = s.reader->GetObjByQuery(ObjIdArray(), &text[0], result, residual);
      if (code != 0) {
        state.SkipWithError("evaluation failed");
        break;
      }
    }
  }
  if (state.iterations() > 0)
    state.counters["round_trips"] =
        static_cast<double>(s.peer->requests() - before) / static_cast<double>(state.iterations());
  state.SetLabel(e.text);
}

}  // namespace

BENCHMARK(fetchObjectList)
    ->ArgName("raw")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);
BENCHMARK(queryExpression)
    ->ArgNames({"expr", "raw"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Apply(zrbench::minTime<1>);

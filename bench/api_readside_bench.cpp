// The API's read side against the least requests that give the same
// answer, side by side in one run (zrbench::interleaved), through the real
// kvserver beside the bench's lumastore (both at 192.0.2.10 of the bench's
// network namespace; needs root) with the cache and full-text stand-ins.
//
// BM_FindKeyPage: one page of find over a key query with 10,000 hits
// (scaled), page sizes 10 and 100, against the same key request (9) and
// the least slice fetches the page needs (ceil((page size + 1) / 100)
// requests 80 of up to 100 ids) sent through KvStub.
//
// BM_FindFullTextPage: one page of 10 of find over a full-text query in two
// languages, matched by 1,000 documents (scaled) in the full-text stand-in,
// against the same two full-text requests (34) and the one slice fetch of
// up to 100 ids the page needs, sent through KvStub.
//
// BM_PlainContent: a 100 MB document (scaled) read through get_plain in
// reads of 64 KiB (the session has the cache stand-in send it to the
// API's data connection at the stand-in's passive port), against the same
// number of bytes sent by a raw loopback peer and read with the same
// buffer.
//
// Counters: ratio (CPU time of this thread) and wall_ratio (wall time,
// the figure that counts: the servers work in other processes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/findobjects.h"
#include "api/cplusplus/private/getplain.h"
#include "api/cplusplus/private/server_private.h"
#include "common/fulltext/stub/ftstub.h"
#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/rawpeer.h"
#include "kit/sessionserver.h"
#include "kit/smoke.h"
#include "kit/standinsession.h"

namespace {

const char kAddress[] = "192.0.2.10";
const char kKeyword[] = "Keyword=findbench";

// n documents with the bench keyword (made once); false on failure.
bool keyHits(int n) {
  static int made = 0;
  zrbench::BenchClient c;
  if (made < n && !zrbench::BenchServer::instance().login(c, "bench", true)) return false;
  for (; made < n; ++made) {
    const std::string record = "Type=Document\nDocumentType=text\nName=find" +
                               std::to_string(made) + "\n" + kKeyword + "\n";
    DbReply r;
    if (!c.call(DbCode::INSDOC, {DbArg::u(2), DbArg::s(record.c_str())}, r) || r.error != 0)
      return false;
  }
  return true;
}

// n documents matching "zebra" (made once), each indexed in the full-text
// stand-in under its database id with its title's words (1 to 5 times
// "zebra", so the weights differ); false on failure.
bool fullTextHits(int n) {
  static int made = 0;
  if (made >= n) return true;
  zrbench::BenchClient c;
  if (!zrbench::BenchServer::instance().login(c, "bench", true)) return false;
  FtStub ft("127.0.0.1", zrbench::StandInSession::instance(true).ftPort(), true, true);
  for (; made < n; ++made) {
    std::string title = "Title=en:";
    for (int k = 0; k <= made % 5; ++k) title += "zebra ";
    const std::string record =
        "Type=Document\nDocumentType=text\nName=ft" + std::to_string(made) + "\n" + title + "\n";
    DbReply r;
    if (!c.call(DbCode::INSDOC, {DbArg::u(2), DbArg::s(record.c_str())}, r) || r.error != 0)
      return false;
    char id[32];
    std::snprintf(id, sizeof id, "ObjectID=0x%08x\n", r.id.value());
    if (!ft.insertNoText((std::string(id) + title + "\n").c_str())) return false;
  }
  return ft.flush();
}

// A document of size bytes (made once), a file of the cache stand-in's file
// space named by the record's "Path" (one cache request could carry at most
// 64 MiB): its name; empty on failure.
std::string document(int64_t size) {
  static std::map<int64_t, std::string> documents;
  std::string& name = documents[size];
  if (!name.empty()) return name;
  const std::string plain = "plain" + std::to_string(size);
  FILE* out =
      std::fopen((zrbench::StandInSession::instance(true).files() + "/" + plain).c_str(), "wb");
  if (!out) return "";
  std::vector<char> block(1 << 20);
  for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>(k * 131 + 7);
  for (int64_t left = size; left > 0; left -= int64_t(block.size()))
    std::fwrite(block.data(), 1, size_t(std::min<int64_t>(left, int64_t(block.size()))), out);
  if (std::fclose(out) != 0) return "";
  zrbench::BenchClient c;
  if (!zrbench::BenchServer::instance().login(c, "bench", true)) return "";
  const std::string record =
      "Type=Document\nDocumentType=text\nName=" + plain + "\nPath=" + plain + "\n";
  DbReply r;
  if (!c.call(DbCode::INSDOC, {DbArg::u(2), DbArg::s(record.c_str())}, r) || r.error != 0)
    return "";
  return name = plain;
}

void BM_FindKeyPage(benchmark::State& state) {
  const int32_t pageSize = static_cast<int32_t>(state.range(0));
  const int hits = zrbench::scaled(10000, 300);
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  if (!keyHits(hits)) return state.SkipWithError("could not make the documents");
  std::unique_ptr<ZR_Server> server(new ZR_Server(kAddress, road.port()));
  SmartPtr<KvStub> plain = road.client();
  if (server->stub()->error() != 0 || !zrbench::StandInSession::identify(*server->stub()) ||
      !plain.ptr())
    return state.SkipWithError("no clients");
  RStringArray languages;
  languages.append("en");
  const RString query(kKeyword);
  int32_t found = 0;

  auto project = zrbench::timed([&] {
    RArray<SortedObject> objects;
    FindPage page;
    page.pageSize = pageSize;
    const ErrorPrivate e =
        find(*server, RStringArray(), languages, query, "", "", RStringSet(), objects, page);
    found = objects.count();
    return !e.error() && objects.count() == pageSize;
  });
  // The key request, then slices of up to 100 ids backwards from the end,
  // as many as a page of this size needs.
  auto raw = zrbench::timed([&] {
    ObjIdArray ids;
    if (!plain->getObjByQuery("(" + query + ")", ids) || ids.count() < hits) return false;
    int32_t end = ids.count();
    for (int32_t slices = (pageSize + 1 + 99) / 100; slices > 0; --slices) {
      const int32_t n = std::min<int32_t>(100, end);
      ObjIdArray slice;
      for (int32_t i = end - n; i < end; ++i) slice.append(ids[i]);
      RStringArray records;
      if (!plain->retrieveObjectsByQuery(slice, "", records, 0)) return false;
      end -= n;
    }
    return true;
  });
  zrbench::interleaved(state, "find", 1, project, raw);
  const double rawWall = state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = rawWall > 0 ? state.counters["find_wall_s"] / rawWall : 0;
  state.SetLabel(std::to_string(hits) + " key hits, page of " + std::to_string(found));
}
BENCHMARK(BM_FindKeyPage)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(30, 1))
    ->UseManualTime();

void BM_FindFullTextPage(benchmark::State& state) {
  const int32_t pageSize = 10;
  const int hits = zrbench::scaled(1000, 30);
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  if (!fullTextHits(hits)) return state.SkipWithError("could not make the documents");
  std::unique_ptr<ZR_Server> server(new ZR_Server(kAddress, road.port()));
  SmartPtr<KvStub> plain = road.client();
  if (server->stub()->error() != 0 || !zrbench::StandInSession::identify(*server->stub()) ||
      !plain.ptr())
    return state.SkipWithError("no clients");
  RStringArray languages;
  languages.append("en");
  languages.append("de");

  auto project = zrbench::timed([&] {
    RArray<SortedObject> objects;
    FindPage page;
    page.pageSize = pageSize;
    const ErrorPrivate e =
        find(*server, RStringArray(), languages, "", "zebra", "", RStringSet(), objects, page);
    return !e.error() && objects.count() == pageSize;
  });
  // Both languages' lists, then the first slice of up to 100 ids.
  auto raw = zrbench::timed([&] {
    FtDocList en, de;
    if (!plain->getObjByFtQuery("en:zebra", en) || !plain->getObjByFtQuery("de:zebra", de) ||
        en.count() < hits)
      return false;
    ObjIdArray slice;
    for (FtDocListNode* n = en.first(); n && slice.count() < 100; n = en.next(n))
      slice.append(n->doc->id);
    RStringArray records;
    return plain->retrieveObjectsByQuery(slice, "", records, 0);
  });
  zrbench::interleaved(state, "find", 1, project, raw);
  const double rawWall = state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = rawWall > 0 ? state.counters["find_wall_s"] / rawWall : 0;
  state.SetLabel(std::to_string(hits) + " full-text hits, two languages, page of 10");
}
BENCHMARK(BM_FindFullTextPage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(30, 1))
    ->UseManualTime();

void BM_PlainContent(benchmark::State& state) {
  const int64_t size = int64_t(zrbench::scaled(100, 1)) << 20;
  const int32_t chunk = 64 << 10;
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  const std::string name = document(size);
  if (name.empty()) return state.SkipWithError("could not store the document");
  std::unique_ptr<ZR_Server> server(new ZR_Server(kAddress, road.port()));
  if (server->stub()->error() != 0 || !zrbench::StandInSession::identify(*server->stub()))
    return state.SkipWithError("no client");
  // The session serves only ids it has handed out: look the document up.
  ObjIdArray ids;
  if (!server->stub()->getObjByQuery(("Name=" + name).c_str(), ids) || ids.count() != 1)
    return state.SkipWithError("document not found");
  const std::string record = std::string("ObjectID=") + ids[0].toString().chars() + "\n";
  std::vector<char> buffer(static_cast<size_t>(chunk));

  auto project = zrbench::timed([&] {
    ContentImplPtr content;
    if (get_plain(*server->stub(), record.c_str(), content).error()) return false;
    int64_t total = 0;
    for (int32_t n; (n = content->read(buffer.data(), chunk)) > 0;) total += n;
    return total == size;
  });
  auto raw = zrbench::timed([&] {
    pid_t pid = -1;
    const int fd = zrbench::forkLoopbackPeer(
        [size](int c) {
          std::vector<char> out(1 << 16, 'x');
          for (int64_t left = size; left > 0;) {
            const ssize_t n = write(c, out.data(), size_t(std::min<int64_t>(left, 1 << 16)));
            if (n <= 0) break;
            left -= n;
          }
          close(c);
        },
        &pid);
    int64_t total = 0;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) total += n;
    close(fd);
    zrbench::stopChild(&pid);
    return total == size;
  });
  zrbench::interleaved(state, "content", 1, project, raw);
  const double rawWall = state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = rawWall > 0 ? state.counters["content_wall_s"] / rawWall : 0;
  state.SetLabel(std::to_string(size >> 20) + " MiB in reads of 64 KiB");
}
BENCHMARK(BM_PlainContent)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(10, 1))
    ->UseManualTime();

}  // namespace

// The database engine's transactions and restart against the raw file work
// underneath them.
//
//   Commit/simple: one-object transactions (a soup insertion and one
//     document-table row) with complex transactions off: begin record,
//     frame, row, data records, the core's sync of seven files and the end
//     record; against a raw loop doing the same writes and fsyncs on eight
//     files (six tables, the soup, the log) in the same directory.
//   Commit/complex: the same transactions collapsed (no fsync but at the
//     end); against the same raw writes without fsync.
//   Restart: a database of N objects and N document rows, left by a crash
//     with an unfinished transaction of L data records in its log: the start
//     procedure (recovery, then the reorganisation of every file); against a
//     raw rebuild: the soup file read once and N keys put into a fresh
//     B-tree through the library's dbopen. Arguments: N, L.
//
// Files live in a private directory under /tmp, removed at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bsd-db/bsd-db.h"
#include "kit/quiet.h"
#include "kit/smoke.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/dbstart.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

std::string makeDir() {
  char path[] = "/tmp/zr-engine-bench-XXXXXX";
  const char* made = ::mkdtemp(path);
  return made ? made : "";
}

std::string currentDir() {
  char* here = ::getcwd(nullptr, 0);
  std::string out = here ? here : "/";
  std::free(here);
  return out;
}

void removeDir(const std::string& dir) {
  std::string command = "rm -rf '" + dir + "'";
  if (std::system(command.c_str()) != 0)
    std::fputs("could not remove the bench directory\n", stderr);
}

using zrbench::Quiet;

std::string objectText(uint32_t n) {
  return "TType=LinkDest\nTLinkDest=Collection\nName=c" + std::to_string(n) +
         "\nAuthor=system\nTitle=en:word" + std::to_string(n % 97) + " word" +
         std::to_string(n % 13) + "\n";
}

void insertOne(DBServerEngine& engine, uint32_t n) {
  DBDatabaseManager* dbm = engine.database();
  const BaseObject stored(ObjectID(), RString(objectText(n).c_str()), false);
  Base* record = Base::create(&stored);
  dbm->soup()->insert(record);
  ZRTablePtr row(new ZRTable(*dbm->documentTable()->definition()));
  setIdAt(*row, kDocumentId, record->objectId());
  setIdAt(*row, kDocumentParent, ObjectID(2u));
  dbm->documentTable()->insertRecord(row);
  delete record;
}

void engineCommits(benchmark::State& state, bool complex) {
  const std::string dir = makeDir();
  const std::string cwd = currentDir();
  if (::chdir(dir.c_str()) != 0) return;
  registerRecordClasses();
  DbConst::enableStopLists("false");
  uint32_t n = 0;
  {
    Quiet quiet;
    DBServerEngine engine;
    engine.open(complex);
    for (auto _ : state) {
      engine.database()->beginTransaction(4);
      insertOne(engine, ++n);
      engine.database()->commitTransaction();
    }
    if (complex && engine.log()->inComplexTransaction()) engine.log()->logSVCplxTransEnd();
    engine.stop();
  }
  state.SetItemsProcessed(state.iterations());
  if (::chdir(cwd.c_str()) != 0) std::perror("chdir");
  removeDir(dir);
}

void rawCommits(benchmark::State& state, bool sync) {
  const std::string dir = makeDir();
  int fds[8];
  for (int i = 0; i < 8; ++i)
    fds[i] = ::open((dir + "/f" + std::to_string(i)).c_str(), O_RDWR | O_CREAT, 0644);
  const int log = 7, soup = 6, table = 1;
  char record[20] = {0};
  const std::string frame = std::string(47, 'h') + objectText(12345) + "\n";
  char row[64] = {0};
  uint32_t n = 0;
  off_t end = 0;
  for (auto _ : state) {
    ++n;
    // begin
    ::write(fds[log], record, 20);
    if (sync) ::fsync(fds[log]);
    // the frame and its record, the row and its record
    ::write(fds[log], record, 20);
    ::pwrite(fds[soup], frame.data(), frame.size(), end);
    end += static_cast<off_t>(frame.size());
    ::pwrite(fds[table], row, 33, 100 + static_cast<off_t>(n) * 33);
    ::write(fds[log], record, 20);
    if (sync) {
      // the core's sync: each table's counter and file, the soup
      for (int t = 0; t < 6; ++t) {
        ::pwrite(fds[t], &n, 4, 8);
        ::fsync(fds[t]);
      }
      ::fsync(fds[soup]);
    }
    // end
    if (sync) {
      ::write(fds[log], record, 20);
      ::fsync(fds[log]);
    }
  }
  for (int fd : fds) ::close(fd);
  state.SetItemsProcessed(state.iterations());
  removeDir(dir);
}

void BM_Commit_Simple_Engine(benchmark::State& state) { engineCommits(state, false); }
void BM_Commit_Simple_Raw(benchmark::State& state) { rawCommits(state, true); }
void BM_Commit_Complex_Engine(benchmark::State& state) { engineCommits(state, true); }
void BM_Commit_Complex_Raw(benchmark::State& state) { rawCommits(state, false); }

BENCHMARK(BM_Commit_Simple_Engine)->Apply(zrbench::minTime<2>);
BENCHMARK(BM_Commit_Simple_Raw)->Apply(zrbench::minTime<2>);
BENCHMARK(BM_Commit_Complex_Engine)->Apply(zrbench::minTime<2>);
BENCHMARK(BM_Commit_Complex_Raw)->Apply(zrbench::minTime<2>);

// A crashed database of n objects and rows whose log ends in an unfinished
// transaction of logRecords data records (rows inserted, never ended).
std::string makeCrashed(uint32_t n, uint32_t logRecords) {
  const std::string dir = makeDir();
  ::mkdir((dir + "/db").c_str(), 0755);
  const std::string cwd = currentDir();
  if (::chdir((dir + "/db").c_str()) != 0) return dir;
  registerRecordClasses();
  DbConst::enableStopLists("false");
  {
    Quiet quiet;
    DBServerEngine& engine = *new DBServerEngine;  // never closed: a crash
    engine.open(true);
    DBDatabaseManager* dbm = engine.database();
    for (uint32_t i = 1; i <= n; ++i) {
      if (i % 1000 == 1) dbm->beginTransaction(3);
      insertOne(engine, i);
      if (i % 1000 == 0 || i == n) dbm->commitTransaction();
    }
    engine.log()->logSVCplxTransEnd();
    engine.core()->sync();
    engine.log()->logSVSync();
    // The unfinished transaction: rows whose data records are in the log.
    engine.log()->logSVTransBeg(4);
    for (uint32_t i = 0; i < logRecords; ++i) {
      ZRTablePtr row(new ZRTable(*dbm->documentTable()->definition()));
      setIdAt(*row, kDocumentId, ObjectID(n + 10 + i));
      dbm->documentTable()->insertRecord(row);
    }
    dbm->documentTable()->commit();
    engine.core()->sync();
    // The caller "crashes" now: nothing is closed and no DBOK made.
  }
  return dir;
}

void BM_Restart_Engine(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const uint32_t l = static_cast<uint32_t>(state.range(1));
  // The crashed database is made in a child, which ends without closing.
  std::string dir;
  {
    char path[] = "/tmp/zr-engine-bench-XXXXXX";
    dir = ::mkdtemp(path);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) std::_Exit(1);
    std::string made = makeCrashed(n, l);
    std::string command = "mv '" + made + "/db' '" + dir + "/template' && rm -rf '" + made + "'";
    std::_Exit(std::system(command.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string cwd = currentDir();
  for (auto _ : state) {
    state.PauseTiming();
    std::string command =
        "rm -rf '" + dir + "/db' && cp -a '" + dir + "/template' '" + dir + "/db'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("copy");
    if (::chdir((dir + "/db").c_str()) != 0) state.SkipWithError("chdir");
    registerRecordClasses();
    DbConst::enableStopLists("false");
    DBObjectPtr::Init();
    std::unique_ptr<DBNativeDatabaseCore> core(new DBNativeDatabaseCore("lumastore"));
    DBDatabaseCore::setInstance(core.get());
    state.ResumeTiming();
    {
      Quiet quiet;
      startDatabase(nullptr);
    }
    state.PauseTiming();
    DBDatabaseCore::setInstance(nullptr);
    core.reset();
    if (::chdir(cwd.c_str()) != 0) state.SkipWithError("chdir");
    state.ResumeTiming();
  }
  removeDir(dir);
}

int compareKeys(const BSD_DBT* a, const BSD_DBT* b) {
  size_t n = a->size < b->size ? a->size : b->size;
  int c = std::memcmp(a->data, b->data, n);
  return c != 0 ? c : (a->size < b->size ? -1 : a->size > b->size ? 1 : 0);
}

void BM_Restart_Raw(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::string dir = makeDir();
  // A soup-sized file of n frames.
  std::string soup = "Version:0x00000001\n";
  for (uint32_t i = 1; i <= n; ++i) {
    std::string text = objectText(i);
    char head[64];
    std::snprintf(head, sizeof head, "ObjectID=0x00000000 0x%08x\nSize=0x%08x\n", i,
                  static_cast<unsigned>(text.size()));
    soup += head + text + "\n";
  }
  FILE* f = std::fopen((dir + "/soup").c_str(), "wb");
  std::fwrite(soup.data(), 1, soup.size(), f);
  std::fclose(f);
  for (auto _ : state) {
    std::string path = dir + "/index";
    ::unlink(path.c_str());
    int fd = ::open((dir + "/soup").c_str(), O_RDONLY);
    std::vector<char> buffer(soup.size());
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    benchmark::DoNotOptimize(got);
    BSD_BtreeInfo info;
    info.params.cachesize = 262144;
    info.params.compare = compareKeys;
    BSD_DB db;
    db.open(path.c_str(), O_RDWR | O_CREAT, 0644, BSD_DB::kBTree, &info);
    for (uint32_t i = 1; i <= n; ++i) {
      uint32_t key = htonl(i), data = i * 100;
      BSD_DBT k{&key, 4}, d{&data, 4};
      db.put(k, d, 0);
    }
    db.close();
  }
  removeDir(dir);
}

BENCHMARK(BM_Restart_Engine)
    ->Args({zrbench::scaled(100000, 200), 0})
    ->Args({zrbench::scaled(100000, 200), zrbench::scaled(1000, 10)})
    ->Args({zrbench::scaled(100000, 200), zrbench::scaled(10000, 20)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::smoke() ? 1 : 3);
BENCHMARK(BM_Restart_Raw)
    ->Args({zrbench::scaled(100000, 200), 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::smoke() ? 1 : 3);

}  // namespace

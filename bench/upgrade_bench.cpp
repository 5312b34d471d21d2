// The old-database upgrade against the reorganisation of the database it
// makes, in the same run: a previous-generation database of n objects and n
// relation records ("../vaultkeep", built from its layouts) is upgraded
// into a fresh database directory (BM_Upgrade_OldDatabase); the baseline
// reorganises that resulting database (BM_Upgrade_Reorganize_Raw). Both
// read every object once and build the same tables and indexes. The target:
// the upgrade within twice the reorganisation.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kit/quiet.h"
#include "kit/smoke.h"
#include "server/lumastore/dbnativedatabasecore.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbupgrade.h"
#include "server/lumastore/storage/dbconst.h"
#include "vaultfixture.h"

namespace {

using zrbench::Quiet;

std::string currentDir() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A directory holding "vaultkeep" with n objects (made once per size).
std::string fixture(uint32_t n) {
  char path[] = "/tmp/zr-upgrade-bench-XXXXXX";
  const std::string dir = ::mkdtemp(path);
  vaultfixture::generated(n).writeTo(dir + "/vaultkeep");
  return dir;
}

// Runs body with a core over dir + "/db" as the working directory.
template <class Body>
void inDatabase(const std::string& dir, benchmark::State& state, Body body) {
  const std::string cwd = currentDir();
  if (::chdir((dir + "/db").c_str()) != 0) state.SkipWithError("chdir");
  DbConst::enableStopLists("false");
  DBObjectPtr::Init();
  std::unique_ptr<DBNativeDatabaseCore> core(new DBNativeDatabaseCore("lumastore"));
  DBDatabaseCore::setInstance(core.get());
  body(*core);
  DBDatabaseCore::setInstance(nullptr);
  core.reset();
  if (::chdir(cwd.c_str()) != 0) state.SkipWithError("chdir");
}

void BM_Upgrade_OldDatabase(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::string dir = fixture(n);
  for (auto _ : state) {
    state.PauseTiming();
    if (!shell("rm -rf '" + dir + "/db' && mkdir '" + dir + "/db'")) state.SkipWithError("db");
    inDatabase(dir, state, [&](DBNativeDatabaseCore&) {
      Quiet quiet;
      state.ResumeTiming();
      const bool ok = upgradeOldDatabase(nullptr);
      state.PauseTiming();
      if (!ok) state.SkipWithError("upgrade failed");
    });
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  shell("rm -rf '" + dir + "'");
}

void BM_Upgrade_Reorganize_Raw(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::string dir = fixture(n);
  // The database the upgrade makes, once.
  ::mkdir((dir + "/made").c_str(), 0755);
  if (!shell("mkdir -p '" + dir + "/db'")) state.SkipWithError("db");
  inDatabase(dir, state, [&](DBNativeDatabaseCore&) {
    Quiet quiet;
    if (!upgradeOldDatabase(nullptr)) state.SkipWithError("upgrade failed");
  });
  if (!shell("rm -rf '" + dir + "/made' && mv '" + dir + "/db' '" + dir + "/made'"))
    state.SkipWithError("mv");
  for (auto _ : state) {
    state.PauseTiming();
    if (!shell("rm -rf '" + dir + "/db' && cp -a '" + dir + "/made' '" + dir + "/db'"))
      state.SkipWithError("copy");
    inDatabase(dir, state, [&](DBNativeDatabaseCore& core) {
      Quiet quiet;
      state.ResumeTiming();
      const bool ok = core.reorganize();
      state.PauseTiming();
      if (!ok) state.SkipWithError("reorganisation failed");
    });
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  shell("rm -rf '" + dir + "'");
}

const int kObjects = zrbench::scaled(100000, 200);

BENCHMARK(BM_Upgrade_OldDatabase)
    ->Arg(kObjects)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::smoke() ? 1 : 3);
BENCHMARK(BM_Upgrade_Reorganize_Raw)
    ->Arg(kObjects)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::smoke() ? 1 : 3);

}  // namespace

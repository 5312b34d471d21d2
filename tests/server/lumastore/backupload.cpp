// lumastore_backupload: the program the backup tests start. It opens the
// database in <dir> for service and runs the seeded workload of the crash
// tests (crashworkload.h), with a backup point in the middle of it:
//
//   lumastore_backupload <dir> <seed> <mark> <complex> <pace> [reorgmark]
//
// Transactions 1 to <mark> run at once. Then the backup point is marked as
// the administrator's "beginBackup" command marks it: when the log is
// pending, an open complex transaction is ended, the core synced and a
// sync mark written; then the backup mark. After that the workload goes on
// while the test copies the files:
//   pace "step": one transaction for each byte read from standard input;
//   pace "free": transactions one after the other until standard input
//                has a byte or is closed.
// The end of standard input ends the workload; with "reorgmark" a
// reorganisation mark is then written (as the crash handler does when no
// transaction is pending), and the database is stopped cleanly.
//
// Standard output: "S 0" when the workload begins, "B <mark>" once the
// backup mark is on disk, "T <k>" when transaction k (committed or aborted)
// has returned. Sync marks are written after the transactions the
// generator marks, as the event loop writes them.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "crashworkload.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

int failed(const std::string& what) {
  std::fprintf(stderr, "BACKUPLOAD FAILED: %s\n", what.c_str());
  return 3;
}

void report(char kind, int32_t k) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "%c %d\n", kind, static_cast<int>(k));
  if (::write(1, text, static_cast<size_t>(n)) != n) std::_Exit(4);
}

// Whether the workload goes on: step waits for a byte; free only looks.
bool goOn(bool step) {
  char c;
  if (step) return ::read(0, &c, 1) == 1;
  struct pollfd p = {0, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// What the event loop does when it falls idle; false when the core could
// not be synced or the mark not written.
bool syncPoint(DBServerEngine& engine) {
  SVLog* log = engine.log();
  if (!log->isPending()) return true;
  if (log->inComplexTransaction()) log->logSVCplxTransEnd();
  return engine.core()->sync() && log->logSVSync();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7 ||
      (std::strcmp(argv[5], "step") != 0 && std::strcmp(argv[5], "free") != 0)) {
    std::fputs("usage: lumastore_backupload <dir> <seed> <mark> <complex> step|free [reorgmark]\n",
               stderr);
    return 2;
  }
  if (::chdir(argv[1]) != 0) {
    std::perror("chdir");
    return 2;
  }
  const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const int32_t mark = std::atoi(argv[3]);
  const bool complex = std::atoi(argv[4]) != 0;
  const bool step = std::strcmp(argv[5], "step") == 0;
  const bool reorgMark = argc == 7 && std::strcmp(argv[6], "reorgmark") == 0;

  registerRecordClasses();
  DbConst::enableStopLists("false");
  DBServerEngine engine;
  engine.open(complex);
  crashtest::Model model = crashtest::modelOf(engine);
  std::mt19937 rng(seed);
  report('S', 0);
  for (int32_t k = 1;; ++k) {
    if (k > mark && !goOn(step)) break;
    crashtest::Transaction t = model.next(rng);
    std::string why;
    if (!crashtest::execute(engine.database(), t, &why)) return failed(why);
    model.apply(t);
    if (t.syncAfter && !syncPoint(engine)) return failed("sync point");
    if (k == mark) {
      // "beginBackup".
      if (!syncPoint(engine)) return failed("sync before the backup mark");
      engine.log()->logSVBackup();
    }
    report('T', k);
    if (k == mark) report('B', k);
  }
  if (reorgMark && !engine.log()->isPending()) engine.log()->logSVReorg();
  engine.stop();
  return 0;
}

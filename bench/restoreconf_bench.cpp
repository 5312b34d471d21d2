// A configuration restore on the real pair (kvserver beside the bench's
// lumastore, with the cache and full-text stand-ins, standinsession.h): a
// generated tree of 2,000 documents of 4 KB, each with a destination anchor
// and two source anchors to its neighbours' ones, a fifth of them under
// version control with three versions, saved once and then restored through
// the import driver with a ZRXRestoreConfManager, as the restore
// application runs it:
//   Unchanged/2000  into the unchanged tree (every object found and kept);
//   Emptied/2000    into the root after the tree was deleted (every object
//                   inserted anew).
// Beside each, the floor: as many bare ZR_API::object round trips as the
// restore made client requests (the session's log has a line per request).
// Counters: restore_wall_s, floor_wall_s, wall_ratio = restore / floor,
// requests and requests_per_version. The work is the servers', so the wall
// times are the figures to read. A smoke run uses 10 documents.
//
// The same tree through the session's configuration jobs (a client's
// background request, followed through its progress entry until it leaves
// "INPROGRESS"): the tree saved once as a job (save_wall_s), then
//   Job/Restore/Unchanged, Job/Load/Unchanged  into the unchanged tree;
//   Job/Restore/Emptied, Job/Load/Emptied      after every member of the
//                                              tree's collection was removed
//                                              (the collection and its
//                                              configuration entry stay).
// Counters: job_wall_s (request to final report), save_wall_s, floor_wall_s
// (as many bare ZR_API::object round trips as the job's session requests),
// wall_ratio = job / floor, save_ratio = job / save, requests (every
// session's request lines while the job ran, but this client's reads of
// the entry), progress_sets (the progress entry updates among them) and
// extra_members (members of the tree's collection beyond its documents
// after the job).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"
#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/Dispatch/transparentio.h"
#include "common/utils/file.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/proctree.h"
#include "kit/smoke.h"
#include "kit/standinsession.h"

namespace {

typedef zrbench::BenchSession Session;

ZR_API_Object record(std::initializer_list<std::pair<const char*, std::string>> attributes) {
  AttributeList list;
  for (const auto& a : attributes) list.addValue(a.first, a.second.c_str());
  return ZR_API_Object(ZR_Private_Object(list));
}

std::string goidOf(const ZR_API_Object& o) {
  ZR_API_String v;
  return o.value("GOid", v) ? std::string(v.string()) : std::string();
}

// Reports nothing, ignores every warning and error (the figures are the
// point; the bench checks the result by the tree's size).
class QuietCallback : public ZR_API_APPS_Callback {
 protected:
  void messages() override {}
  int32_t askWarnings() override { return 1; }
  void ignoreWarnings() override {}
  void abortWarnings() override {}
  int32_t askErrors() override { return 1; }
  void ignoreErrors() override {}
  void abortErrors(bool) override {}
};

// The tree, its saved file and an identified API connection, made once.
class Tree {
 public:
  static Tree& instance() {
    static Tree* t = new Tree;
    return *t;
  }
  bool ok = false;
  int documents = 0, versions = 0;
  std::string top, file;
  std::vector<std::string> members;  // every document's GOid
  ZR_API_KVCSP* api = nullptr;

  // The sessions' request lines in their log so far; with a kind (such as
  // "TUPS") only those.
  static long requests(const char* kind = nullptr) {
    std::ifstream log(zrbench::BenchServer::instance().database() + "/../kverr.log");
    std::string line;
    long n = 0;
    while (std::getline(log, line))
      if (line.size() > 5 && line[0] == 'T' && line[4] == ' ' &&
          (kind == nullptr || line.compare(0, 4, kind) == 0))
        ++n;
    return n;
  }
  std::string restore(const std::string& parent) {
    PlainFile* plain = new PlainFile;
    KvFilePtr opened(plain);
    if (!plain->open(file.c_str(), 0, 0666)) return "cannot open";
    QuietCallback callback;
    callback.setErrorMode(1);
    ZRXRestoreConfManager manager(api, TransparentIOPtr(new TransparentFileIO(opened)), "", nullptr,
                                  &callback);
    manager.setScope(2);
    ZRExchangeIn driver;
    ZR_API_Error e = driver.import(manager, parent.c_str(), false);
    if (!e.error()) e = driver.remaining(manager);
    return e.error() ? "failed" : "";
  }
  bool removeTree() {
    for (const std::string& m : members) {
      ZR_API_remove_In in;
      in.object = m.c_str();
      in.options = 1;
      if (api->remove(in).error.error()) return false;
    }
    ZR_API_remove_In in;
    in.object = top.c_str();
    in.options = 1;
    return !api->remove(in).error.error();
  }
  // The tree's documents by name, read back after a restore.
  bool refresh() {
    members.clear();
    ZR_API_children_In in;
    in.object = name_.c_str();
    const ZR_API_children_Out out = api->children(in);
    ZR_API_Object o;
    for (int i = 0; out.objects.object(i, o); ++i) members.push_back(goidOf(o));
    ZR_API_object_In t;
    t.object = name_.c_str();
    top = goidOf(api->object(t).object);
    return !out.error.error() && int(members.size()) == documents;
  }

 private:
  Tree() {
    zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
    if (!road.ok()) return;
    api = new ZR_API_KVCSP(zrbench::StandInSession::kAddress, road.port());
    ZR_API_identify_In who;
    who.user = "bench";
    const std::string trusted =
        Session::trustedPassword(zrbench::BenchServer::instance().database(), "bench");
    who.password = trusted.c_str();
    if (api->identify(who).error.error()) return;
    documents = zrbench::scaled(2000, 10);
    name_ = "rsbench-" + std::to_string(getpid());
    ZR_API_insert_In c;
    c.object = record({{"Type", "Document"},
                       {"DocumentType", "collection"},
                       {"Name", name_},
                       {"Title", "en:" + name_}});
    c.parameters = record({{"Parent", "rootcollection"}});
    top = goidOf(api->insert(c).object);
    if (top.empty()) return;
    const std::string bytes(4096, 'r');
    std::vector<std::string> dst;
    for (int i = 0; i < documents; ++i) {
      const std::string name = name_ + "-" + std::to_string(i);
      ZR_API_insert_In d;
      d.object = record({{"Type", "Document"},
                         {"DocumentType", "Generic"},
                         {"Name", name},
                         {"Title", "en:" + name}});
      d.parameters = record({{"Parent", top}});
      d.content = ZR_API_Content(ZR_API_String(bytes.data(), int(bytes.size())));
      const bool controlled = i % 5 == 0;
      d.options = controlled ? 1 : 0;
      const std::string goid = goidOf(api->insert(d).object);
      if (goid.empty()) return;
      members.push_back(goid);
      versions += controlled ? 3 : 1;
      for (const char* v : {"1.1", "1.2"}) {
        if (!controlled) break;
        ZR_API_checkOut_In o;
        o.object = goid.c_str();
        ZR_API_checkIn_In ci;
        ci.object = goid.c_str();
        ci.version = v;
        if (api->checkOut(o).error.error() || api->checkIn(ci).error.error()) return;
      }
      ZR_API_insertAnchor_In a;
      a.object = record({{"Position", "1 2"}, {"TAnchor", "Dst"}});
      a.document = goid.c_str();
      dst.push_back(goidOf(api->insertAnchor(a).object));
    }
    for (int i = 0; i < documents; ++i) {
      for (int k = 1; k <= 2; ++k) {
        ZR_API_insertAnchor_In a;
        a.object = record({{"Position", std::to_string(k) + " 9"}, {"TAnchor", "Src"}});
        a.document = members[size_t(i)].c_str();
        a.destination = dst[size_t((i + k) % documents)].c_str();
        if (api->insertAnchor(a).error.error()) return;
      }
    }
    file = zrbench::BenchServer::instance().database() + "/../ZRConfiguration_0000beef.zrx";
    ZR_API_saveconf_In s;
    s.file = ZR_API_String(file.c_str());
    s.version = "1.0";
    s.configuration = "0x0000beef";
    s.objects.insert(ZR_API_String(top.c_str()));
    ZR_API_saveconf application(api);
    ok = !application.saveconf(s).error.error();
  }
  std::string name_;
};

void restoreBench(benchmark::State& state, bool emptied) {
  Tree& tree = Tree::instance();
  if (!tree.ok) return state.SkipWithError("no tree (needs root for a network namespace)");
  double restoreWall = 0, floorWall = 0;
  long requests = 0;
  for (auto _ : state) {
    if (emptied && !tree.removeTree()) return state.SkipWithError("the tree was not removed");
    const long before = Tree::requests();
    zrbench::Clock t0 = zrbench::Clock::now();
    const std::string failed = tree.restore("rootcollection");
    const double took = zrbench::Clock::now().since(t0).wall;
    const long made = Tree::requests() - before;
    if (!failed.empty() || !tree.refresh()) return state.SkipWithError("the restore failed");
    // The floor: as many bare round trips.
    ZR_API_object_In in;
    in.object = tree.top.c_str();
    t0 = zrbench::Clock::now();
    for (long i = 0; i < made; ++i)
      if (tree.api->object(in).error.error()) return state.SkipWithError("no object");
    floorWall += zrbench::Clock::now().since(t0).wall;
    restoreWall += took;
    requests += made;
    state.SetIterationTime(took);
  }
  const double n = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["restore_wall_s"] = restoreWall / n;
  state.counters["floor_wall_s"] = floorWall / n;
  state.counters["wall_ratio"] = floorWall > 0 ? restoreWall / floorWall : 0;
  state.counters["requests"] = double(requests) / n;
  state.counters["requests_per_version"] = double(requests) / n / tree.versions;
}

void BM_RestoreUnchanged(benchmark::State& state) { restoreBench(state, false); }
void BM_RestoreEmptied(benchmark::State& state) { restoreBench(state, true); }

// The tree's collection as the session's client knows it, a client of the
// session, and the tree saved once as a configuration job.
class JobRoad {
 public:
  static JobRoad& instance() {
    static JobRoad* r = new JobRoad;
    return *r;
  }
  bool ok = false;
  double saveWall = 0;
  SmartPtr<KvStub> c;
  ObjectID top;
  std::string last;  // the last job's final entry

  // Starts a job of kind ('s', 'r' or 'l') on the tree's collection and
  // waits for its final report; the wall time, or -1 when it did not end
  // "FINISHED". The job then holds its connection; it is ended here,
  // outside the timing.
  double run(char kind) {
    ObjectID configuration, progress;
    const zrbench::Clock t0 = zrbench::Clock::now();
    bool started = false;
    if (kind == 's')
      started = c->saveConfiguration(top, false, 1, 0, "bench", configuration, progress);
    else if (kind == 'r')
      started = c->restoreConfiguration(top, false, 1, 0, progress);
    else
      started = c->loadConfiguration(top, false, 1, 0, progress);
    if (!started) return -1;
    RString status;
    std::string text = "ZR_State=INPROGRESS";
    for (int k = 0; k < 600000 && text.find("ZR_State=INPROGRESS") != std::string::npos; ++k) {
      if (!c->getProgressStatus(progress, status)) return -1;
      text = status.chars();
      if (text.find("ZR_State=INPROGRESS") != std::string::npos) usleep(2000);
    }
    const double took = zrbench::Clock::now().since(t0).wall;
    const pid_t server = zrbench::StandInSession::instance().pid();
    zrtest::signalGrandchildren(server, SIGTERM);
    for (int k = 0; k < 2000 && !zrtest::grandchildrenOf(server).empty(); ++k) usleep(2000);
    last = text;
    for (char& ch : last)
      if (ch == '\n') ch = ' ';
    return text.find("ZR_State=FINISHED") != std::string::npos ? took : -1;
  }
  // Removes every member of the tree's collection (the collection stays).
  bool empty(Tree& tree) {
    for (const std::string& m : tree.members) {
      ZR_API_remove_In in;
      in.object = m.c_str();
      in.options = 1;
      if (tree.api->remove(in).error.error()) return false;
    }
    tree.members.clear();
    return true;
  }

 private:
  JobRoad() {
    Tree& tree = Tree::instance();
    if (!tree.ok || !tree.refresh()) return;
    zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
    const std::string home = zrbench::BenchServer::instance().database() + "/..";
    if (system(("mkdir -p " + home + "/lumastore/configurations").c_str()) != 0) return;
    c = road.client();
    const size_t space = tree.top.find(' ');
    if (!c.ptr() || space == std::string::npos) return;
    top = ObjectID(uint32_t(std::strtoul(tree.top.c_str() + space + 1, nullptr, 16)));
    saveWall = run('s');
    ok = saveWall > 0;
  }
};

void jobBench(benchmark::State& state, char kind, bool emptied) {
  Tree& tree = Tree::instance();
  JobRoad& road = JobRoad::instance();
  if (!road.ok) return state.SkipWithError("no tree or no save job (needs root)");
  double jobWall = 0, floorWall = 0;
  long requests = 0, sets = 0, extra = 0;
  for (auto _ : state) {
    if (!tree.refresh() && int(tree.members.size()) < tree.documents)
      return state.SkipWithError("the tree is not whole");
    if (emptied && !road.empty(tree)) return state.SkipWithError("the tree was not emptied");
    const long before = Tree::requests() - Tree::requests("TGPS");
    const long setsBefore = Tree::requests("TUPS");
    const double took = road.run(kind);
    if (took < 0) {
      const std::string why = "the job did not finish: " + road.last;
      return state.SkipWithError(why.c_str());
    }
    const long made = Tree::requests() - Tree::requests("TGPS") - before;
    sets += Tree::requests("TUPS") - setsBefore;
    // Every document back; members beyond them are counted.
    tree.refresh();
    if (int(tree.members.size()) < tree.documents)
      return state.SkipWithError("the job did not bring the tree back");
    extra += long(tree.members.size()) - tree.documents;
    ZR_API_object_In in;
    in.object = tree.top.c_str();
    const zrbench::Clock t0 = zrbench::Clock::now();
    for (long i = 0; i < made; ++i)
      if (tree.api->object(in).error.error()) return state.SkipWithError("no object");
    floorWall += zrbench::Clock::now().since(t0).wall;
    jobWall += took;
    requests += made;
    state.SetIterationTime(took);
  }
  const double n = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["job_wall_s"] = jobWall / n;
  state.counters["save_wall_s"] = road.saveWall;
  state.counters["floor_wall_s"] = floorWall / n;
  state.counters["wall_ratio"] = floorWall > 0 ? jobWall / floorWall : 0;
  state.counters["save_ratio"] = road.saveWall > 0 ? jobWall / n / road.saveWall : 0;
  state.counters["requests"] = double(requests) / n;
  state.counters["progress_sets"] = double(sets) / n;
  state.counters["extra_members"] = double(extra) / n;
}

void BM_JobRestoreUnchanged(benchmark::State& state) { jobBench(state, 'r', false); }
void BM_JobLoadUnchanged(benchmark::State& state) { jobBench(state, 'l', false); }
void BM_JobRestoreEmptied(benchmark::State& state) { jobBench(state, 'r', true); }
void BM_JobLoadEmptied(benchmark::State& state) { jobBench(state, 'l', true); }

BENCHMARK(BM_RestoreUnchanged)->Name("Unchanged/2000")->Iterations(1)->UseManualTime();
BENCHMARK(BM_RestoreEmptied)->Name("Emptied/2000")->Iterations(1)->UseManualTime();

// The jobs after the benchmarks above (which replace the tree's collection),
// on the tree as they left it, saved anew. A load into the unchanged tree
// last: members it adds beyond the documents (extra_members) stay.
BENCHMARK(BM_JobRestoreUnchanged)->Name("Job/Restore/Unchanged")->Iterations(1)->UseManualTime();
BENCHMARK(BM_JobRestoreEmptied)->Name("Job/Restore/Emptied")->Iterations(1)->UseManualTime();
BENCHMARK(BM_JobLoadEmptied)->Name("Job/Load/Emptied")->Iterations(1)->UseManualTime();
BENCHMARK(BM_JobLoadUnchanged)->Name("Job/Load/Unchanged")->Iterations(1)->UseManualTime();

}  // namespace

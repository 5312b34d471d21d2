// Unlinking documents from their last parent through the session server
// against the same database requests sent straight to lumastore, in a
// network namespace of the bench's own (root; kvserver refuses a loopback
// database host, so both servers are reached at 192.0.2.10 there).
//
// Each document has three anchors and seven links pointing at it (their
// source anchors in another document). The session dismantles each one with
// 14 database requests (parents, unlink access, version history, record,
// anchors, three anchor deletions, sources of the destination, hint, three
// slices of destinations turned into hints, the final unlink); the baseline
// sends exactly those 14 requests per document from one client. Both work
// on a fresh set of documents made while the timer is paused.
//
// Copying documents of a second session server (its own lumastore, its
// kvserver on port 418 of 192.0.2.11) into a local collection, then into a
// second one: the first copy reads each document there and inserts a local
// dummy, the second links the existing dummy; the second server's requests
// per document are counted from its event log. The baseline sends the same
// requests straight from one process: to the local lumastore and to the
// second session server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/lumastoreserver.h"
#include "kit/sessionserver.h"
#include "kit/smoke.h"

namespace {

const char kAddress[] = "192.0.2.10";
const uint32_t kTop = 2;  // the database's top collection

// `zrbench::scaled` picks the documents per iteration, 100 or 3. Both unlink benchmarks multiply
// it by the iterations to get items processed, and `makeCopySet` builds this many remote
// documents.
int documents() { return zrbench::scaled(100, 3); }

typedef zrbench::BenchSession Session;

// A collection of n documents, each the only child of the collection, with
// three anchors and seven links pointing at it; false when a request failed.
bool makeDocuments(zrbench::BenchClient& db, int n, uint32_t& collection, ObjIdArray& docs) {
  // The serial is bumped on every call, so each set gets fresh names: `mvbench1`, `mvbench2`, and
  // so on. A new iteration never reuses an earlier collection or document name.
  static int serial = 0;
  ++serial;
  DbReply r;
  const std::string name = "mvbench" + std::to_string(serial);
  if (!db.call(DbCode::INSCOLL,
               {DbArg::u(kTop),
                DbArg::s(("Type=Document\nDocumentType=collection\nName=" + name + "\n").c_str())},
               r) ||
      r.error != 0)
    return false;
  // The collection id is handed back to the caller. It is the parent that the timed unlink removes
  // each document from.
  collection = r.id.value();
  if (!db.call(DbCode::INSDOC,
               {DbArg::u(kTop),
                DbArg::s(("Type=Document\nDocumentType=text\nName=" + name + "src\n").c_str())},
               r) ||
      r.error != 0)
    return false;
  // `linker` is one document under `kTop` that owns the source anchors of every link. It is never
  // unlinked, so its anchors remain as sources of the destinations.
  const uint32_t linker = r.id.value();
  docs.clear();
  // Setup sends 2 + 11·n requests: the collection, the linker, then per document one insertion,
  // three own anchors and seven link anchors. For n = 3 that is 35 requests; for n = 100 it is
  // 1102.
  for (int k = 0; k < n; ++k) {
    const std::string rec = "Type=Document\nDocumentType=text\nName=" + name + "d" +
                            std::to_string(k) + "\nTitle=en:A document to unlink " +
                            std::to_string(k) + "\n";
    if (!db.call(DbCode::INSDOC, {DbArg::u(collection), DbArg::s(rec.c_str())}, r) || r.error != 0)
      return false;
    const uint32_t doc = r.id.value();
    docs.insert(ObjectID(doc));
    // Own anchors use first argument 0 with `doc` as owner and 0 as the second object. Link
    // anchors use 1, owner `linker` and `doc` as the second object. The raw benchmark expects
    // exactly these counts back: 3 anchors and 7 sources.
    for (int a = 0; a < 3; ++a)
      if (!db.call(DbCode::INSANCH,
                   {DbArg::i(0), DbArg::u(doc), DbArg::u(0u),
                    DbArg::s("Type=Anchor\nTAnchor=Src\n"), DbArg::s("")},
                   r) ||
          r.error != 0)
        return false;
    for (int l = 0; l < 7; ++l)
      if (!db.call(DbCode::INSANCH,
                   {DbArg::i(1), DbArg::u(linker), DbArg::u(doc),
                    DbArg::s("Type=Anchor\nTAnchor=Src\n"), DbArg::s("")},
                   r) ||
          r.error != 0)
        return false;
  }
  // True only when every request above returned and had error 0. The first failure returns false
  // at once and leaves a partly built set.
  return true;
}

// Only the single `MvCpDocsColl` call is timed. The session server turns it into the per-document
// database requests itself. It gets `true`, the fresh collection, `ObjectID` 0 and all documents.
void BM_UnlinkLastParentSession(benchmark::State& state) {
  Session& session = Session::instance();
  if (!session.ok())
    return state.SkipWithError("no session server (needs root for a network namespace)");
  // `db` talks to lumastore directly and is only used to build the documents. `c` is the session
  // client whose call is measured.
  zrbench::BenchClient db;
  SmartPtr<KvStub> c = session.client();
  if (!zrbench::BenchServer::instance().login(db, "bench", true) || !c.ptr())
    return state.SkipWithError("no clients");
  for (auto _ : state) {
    state.PauseTiming();
    uint32_t collection = 0;
    ObjIdArray docs;
    // Each iteration builds a new collection of documents, so every unlink starts from documents
    // that still have their one parent, anchors and links.
    if (!makeDocuments(db, documents(), collection, docs))
      return state.SkipWithError("could not make the documents");
    state.ResumeTiming();
    if (!c->MvCpDocsColl(true, ObjectID(collection), ObjectID(0u), docs))
      return state.SkipWithError("unlink failed");
  }
  // Items are iterations times documents, e.g. 5 × 100 = 500 unlinked documents.
  state.SetItemsProcessed(state.iterations() * documents());
  state.SetLabel("14 database requests per document");
}
// Real time is used because the work runs in the server processes; the bench process's CPU time
// would leave most of it out.
BENCHMARK(BM_UnlinkLastParentSession)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(5, 1))
    ->UseRealTime();

// The same 14 requests per document, straight to lumastore.
void BM_UnlinkLastParentRaw(benchmark::State& state) {
  if (!zrbench::BenchServer::instance().ok()) return state.SkipWithError("no database server");
  zrbench::BenchClient db;
  if (!zrbench::BenchServer::instance().login(db, "bench", true))
    return state.SkipWithError("no client");
  // Totals the requests actually sent over all iterations, so the label reports a measured figure
  // rather than a fixed one.
  int64_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uint32_t collection = 0;
    ObjIdArray docs;
    if (!makeDocuments(db, documents(), collection, docs))
      return state.SkipWithError("could not make the documents");
    state.ResumeTiming();
    for (int32_t k = 0; k < docs.count(); ++k) {
      const ObjectID doc = docs[k];
      DbReply r;
      // A count of exactly one parent is the last-parent case. A document with any other number of
      // parents ends the chain as a failure.
      bool ok = db.call(DbCode::GETPARENTDOCCOLL, {DbArg::u(doc)}, r) && r.count == 1;
      ok = ok &&
           db.call(DbCode::ZR_CHECK_UNLINK_ACCESS, {DbArg::u(doc), DbArg::u(collection)}, r) &&
           r.error == 0;
      // The replies to the version history and record requests are not inspected. Only their
      // success matters for the request shape.
      ok = ok && db.call(DbCode::GETVERSIONHISTORY, {DbArg::u(doc)}, r);
      ok = ok && db.call(DbCode::GETOBJECT, {DbArg::u(doc)}, r);
      ok = ok && db.call(DbCode::GETANCHORS, {DbArg::u(doc)}, r);
      // The anchor ids are copied out before `r` is reused by the deletions below.
      const ObjIdArray anchors = r.ids;
      // `ok` is part of the loop condition, so the deletions stop at the first failed one.
      for (int32_t a = 0; ok && a < anchors.count(); ++a)
        ok = db.call(DbCode::DELETEOBJECT, {DbArg::u(anchors[a])}, r);
      ok = ok && db.call(DbCode::ZR_SOURCES_OF_DESTINATION, {DbArg::u(doc)}, r);
      // Sources and hint are copied out for the same reason: `r` is overwritten by each following
      // request.
      const ObjIdArray sources = r.ids;
      ok = ok && db.call(DbCode::ZR_COMPOSE_HINT, {DbArg::u(doc)}, r);
      const RString hint = r.text;
      // Sources are sent in slices of at most three. For 7 sources, s takes 0, 3 and 6, giving
      // slices of 3, 3 and 1, which is three requests.
      for (int32_t s = 0; ok && s < sources.count(); s += 3) {
        // The slice length is the smaller of the remaining count and 3.
        const ObjIdArray slice(sources, s, sources.count() - s < 3 ? sources.count() - s : 3);
        ok = db.call(DbCode::ZR_REMOVE_DESTINATIONS,
                     {DbArg::u(doc), DbArg::c(hint), DbArg::a(slice)}, r);
      }
      ObjIdArray one;
      one.append(doc);
      // The final unlink takes mode 1, the collection as source, 0 as destination and just this
      // document.
      ok = ok &&
           db.call(DbCode::MVCPDOCSCOLL,
                   {DbArg::i(1), DbArg::u(collection), DbArg::u(0u), DbArg::a(one)}, r) &&
           r.error == 0;
      // Any count other than 3 anchors and 7 sources is treated as failure, so the tally below
      // always describes the 14-request shape.
      if (!ok || anchors.count() != 3 || sources.count() != 7)
        return state.SkipWithError("a request failed");
      // There are 8 fixed requests: parents, access, history, record, anchors, sources, hint and
      // unlink. Add one per anchor and ceil(sources/3) slices: 8 + 3 + (7+2)/3 = 8 + 3 + 3 = 14.
      requests += 8 + anchors.count() + (sources.count() + 2) / 3;
    }
  }
  state.SetItemsProcessed(state.iterations() * documents());
  // Integer division of the total by the documents. When every document took 14 requests the label
  // reads "14".
  state.SetLabel(std::to_string(requests / (state.iterations() * documents())) +
                 " database requests per document");
}
BENCHMARK(BM_UnlinkLastParentRaw)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(5, 1))
    ->UseRealTime();

// ---- copies from a second server ----------------------------------------

const char kAddress2[] = "192.0.2.11";
// Port of the second lumastore, given to it with `-port` and used by the startup probe.
const int kDbPort2 = 2998;

// Formats an id as `0x` and eight lowercase hex digits, e.g. 255 becomes `0x000000ff`. The
// `Parent=` lines and target names use this form.
std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The user "mover" (group system, the same password on both servers, made
// at run time) lets the first session identify at the second as its user.
class SecondServer {
 public:
  // Allocated once and never deleted. Cleanup runs through the atexit handler registered in the
  // constructor.
  static SecondServer& instance() {
    static SecondServer* s = new SecondServer;
    return *s;
  }
  // Stays false unless every setup step in the constructor succeeded.
  bool ok() const { return ok_; }
  const std::string& password() const { return password_; }
  // Reads the whole `kverr.log` under `home_` on each call. The copy benchmark calls it before,
  // between and after the copies and subtracts the event counts.
  std::string kvLog() const {
    std::ifstream in(home_ + "/kverr.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A client of the second session server.
  SmartPtr<KvStub> client(bool mover) {
    // The non-mover client is a trusted client of the second server as `system`. The constructor
    // uses it to insert the mover user there.
    if (!mover) return Session::trustedClient(kAddress2, 418, database_, "system");
    KvStub::Options o;
    // Automatic identification is turned off so the stub can identify explicitly as mover with the
    // generated password.
    o.identify = false;
    SmartPtr<KvStub> c = new KvStub(kAddress2, 418, o);
    // Returns an empty pointer on a connection error or a refused identification; callers test
    // `ptr()`.
    if (c->error() != 0 || !c->Identify("mover", password_.c_str(), false))
      return SmartPtr<KvStub>();
    return c;
  }

 private:
  SecondServer() {
    // Registered before any step can fail, so the children and the directory are cleaned up at
    // exit whatever point setup reached.
    atexit([] { SecondServer::instance().stop(); });
    Session& first = Session::instance();
    if (!first.ok() || system("ip addr add 192.0.2.11/32 dev lo 2>/dev/null") != 0) return;
    // `mkdtemp` replaces the X's. `stop` removes only directories with this prefix.
    char dir[] = "/tmp/lumastore-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    home_ = dir;
    database_ = home_ + "/lumastore";
    mkdir(database_.c_str(), 0755);
    std::ofstream(home_ + "/.db.contr.rc") << "LUMASTORE::SYNC_INTERVAL = 30\n";
    const std::string homeVar = "HOME=" + home_;
    const std::string pathVar =
        std::string("PATH=") + PROGRAM_DIR + ":" + STANDINS_DIR + ":/usr/bin:/bin";
    const std::string dbPort = std::to_string(kDbPort2);
    // The child runs lumastore inside `database_` with stdout and stderr on /dev/null. It exits
    // with 126 if `chdir` fails and 127 if `execve` returns.
    dbPid_ = fork();
    if (dbPid_ == 0) {
      if (chdir(database_.c_str()) != 0) _exit(126);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      char* const argv[] = {const_cast<char*>(LUMASTORE_PROGRAM), const_cast<char*>("-port"),
                            const_cast<char*>(dbPort.c_str()), nullptr};
      // The server gets only these three variables: `HOME` pointing at the new directory, the
      // restricted `PATH` and a leak-check switch.
      char* const envp[] = {const_cast<char*>(homeVar.c_str()), const_cast<char*>(pathVar.c_str()),
                            const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"), nullptr};
      execve(LUMASTORE_PROGRAM, argv, envp);
      _exit(127);
    }
    bool up = false;
    // Polls the port up to 6000 times with 10 ms pauses, about 60 seconds, before giving up.
    for (int i = 0; i < 6000 && !up; ++i) {
      const int fd = zrbench::connectLoopback(kDbPort2);
      up = fd >= 0;
      if (up) close(fd);
      if (!up) usleep(10000);
    }
    if (!up) return;
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(418);
    inet_pton(AF_INET, kAddress2, &a.sin_addr);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 16) != 0) return;
    kvPid_ = zrbench::spawnSessionServer(l, home_, database_, kAddress2, dbPort);
    close(l);
    SmartPtr<KvStub> system;
    // Up to 300 tries, 20 ms apart (about 6 seconds), for the session server to accept a trusted
    // client.
    for (int i = 0; i < 300 && !system.ptr(); ++i) {
      system = client(false);
      if (!system.ptr()) usleep(20000);
    }
    if (!system.ptr()) return;
    std::random_device device;
    const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // `sizeof letters - 1` leaves the terminating NUL out of the modulus, so only the listed
    // characters are drawn. This gives ten random characters.
    for (int k = 0; k < 10; ++k) password_ += letters[device() % (sizeof letters - 1)];
    crypt_data data;
    // `crypt_r` requires `initialized` to be zero before the first use of a `crypt_data`.
    data.initialized = 0;
    const char* hash = crypt_r(password_.c_str(), "ab", &data);
    if (hash == nullptr) return;
    const std::string user =
        "TType=User\nUName=mover\nGroup=system\nPasswd=" + std::string(hash) + "\n";
    SmartPtr<KvStub> firstSystem = first.client("system");
    ObjectID id;
    // The same user record goes to both servers so that mover can identify at either with one
    // password. The third insertion registers the second server with the first. `ok_` is true only
    // if all three succeed.
    ok_ = firstSystem.ptr() && system->InsertObject(user.c_str(), "", id) &&
          firstSystem->InsertObject(user.c_str(), "", id) &&
          firstSystem->InsertObject("TType=Server\nUServer=192.0.2.11\nSString=Second\n", "", id);
  }
  void stop() {
    // Stops the session server and lumastore children through `stopChild`.
    for (pid_t* p : {&kvPid_, &dbPid_}) zrbench::stopChild(p);
    // `home_` is empty if `mkdtemp` failed, so the prefix test removes only a directory this
    // object created. If `rm` fails, `home_` is kept.
    if (home_.rfind("/tmp/lumastore-bench-", 0) == 0) {
      const std::string command = "rm -rf '" + home_ + "'";
      if (system(command.c_str()) != 0) return;
      home_.clear();
    }
  }

  std::string home_, database_, password_;
  pid_t dbPid_ = -1, kvPid_ = -1;
  bool ok_ = false;
};

// The second server's requests so far: its event lines.
int64_t eventLines(const std::string& log) {
  // Counts lines made of a four-character tag, a space and `0x`, e.g. `ABCD 0x1`. Lines tagged
  // MAXE, MAXU, MAXS or STOP are left out.
  std::istringstream in(log);
  std::string line;
  int64_t n = 0;
  while (std::getline(in, line)) {
    // The length check makes indices 4 to 6 valid before they are read.
    if (line.size() < 7 || line[4] != ' ' || line.compare(5, 2, "0x") != 0) continue;
    const std::string tag = line.substr(0, 4);
    if (tag == "MAXE" || tag == "MAXU" || tag == "MAXS" || tag == "STOP") continue;
    ++n;
  }
  return n;
}

// The child of a collection whose record holds the line (e.g. "Name=x").
ObjectID childWith(KvStub& c, ObjectID collection, const std::string& line) {
  // Returns `ObjectID` 0 if the children can't be listed or none matches. The line must be
  // surrounded by newlines, so `Name=x` does not match `Name=xy`, and it cannot match the record's
  // first line.
  ObjIdArray children;
  if (!c.children(collection, children)) return ObjectID(0u);
  for (int32_t k = 0; k < children.count(); ++k) {
    RString record;
    if (c.GetObject(children[k], record) &&
        std::string(record.chars()).find("\n" + line + "\n") != std::string::npos)
      return children[k];
  }
  return ObjectID(0u);
}

// A fresh collection of n documents on the second server (their ids there
// and as the first server's client sees them), and two fresh local
// collections.
struct CopySet {
  // The remote ids come from the second server. The local ids are the same documents as the first
  // server's client lists them. `first` and `second` are the two destination collections under
  // `top`.
  uint32_t remoteCollection = 0;
  ObjIdArray remoteDocs;
  ObjIdArray localDocs;
  ObjectID top, first, second;
};

// Builds the remote collection and documents under the remote root collection, then finds them
// through the local client. `top` is the local root collection, `rootB` is the root child with the
// given GOid line, and the collection is found there by name.
bool makeCopySet(KvStub& local, KvStub& remote, int n, CopySet& set) {
  static int serial = 0;
  ++serial;
  const std::string name = "cpbench" + std::to_string(serial);
  const ObjectID topB = remote.collectionByName("rootcollection");
  ObjectID coll;
  if (!remote.InsertObject(("Type=Document\nDocumentType=collection\nName=" + name + "\n").c_str(),
                           ("Parent=" + idText(topB.value()) + "\n").c_str(), coll))
    return false;
  set.remoteCollection = coll.value();
  set.remoteDocs.clear();
  for (int k = 0; k < n; ++k) {
    ObjectID doc;
    const std::string rec = "Type=Document\nDocumentType=text\nName=" + name + "d" +
                            std::to_string(k) + "\nTitle=en:A document of the other server\n";
    if (!remote.InsertObject(rec.c_str(), ("Parent=" + idText(coll.value()) + "\n").c_str(), doc))
      return false;
    set.remoteDocs.insert(doc);
  }
  set.top = childWith(local, ObjectID(0u), "Name=rootcollection");
  const ObjectID rootB = childWith(local, ObjectID(0u), "GOid=0xc000020b 0x00000000");
  const ObjectID collL = childWith(local, rootB, "Name=" + name);
  set.localDocs.clear();
  // Fails unless the local view shows exactly n children of that collection.
  if (collL.value() == 0 || !local.children(collL, set.localDocs) || set.localDocs.count() != n)
    return false;
  // Both local destinations are made under `top` with the suffixes `a` and `b`.
  return local.InsertObject(
             ("Type=Document\nDocumentType=collection\nName=" + name + "a\n").c_str(),
             ("Parent=" + idText(set.top.value()) + "\n").c_str(), set.first) &&
         local.InsertObject(
             ("Type=Document\nDocumentType=collection\nName=" + name + "b\n").c_str(),
             ("Parent=" + idText(set.top.value()) + "\n").c_str(), set.second);
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Manual time: only the two `MvCpDocsColl` calls count. Building the set and reading the log are
// excluded.
void BM_CopyRemoteTwiceSession(benchmark::State& state) {
  Session& session = Session::instance();
  SecondServer& second = SecondServer::instance();
  if (!session.ok() || !second.ok())
    return state.SkipWithError("no servers (needs root for a network namespace)");
  KvStub::Options o;
  o.identify = false;
  o.distributed = true;
  SmartPtr<KvStub> local = new KvStub(kAddress, session.port(), o);
  SmartPtr<KvStub> remote = second.client(true);
  // The local client also identifies as mover with the second server's password. The same user
  // record was inserted on the first server.
  if (local->error() != 0 || !local->Identify("mover", second.password().c_str(), false) ||
      !remote.ptr())
    return state.SkipWithError("no clients");
  const int n = documents();
  double firstSeconds = 0, secondSeconds = 0;
  int64_t firstRequests = 0, secondRequests = 0;
  for (auto _ : state) {
    CopySet set;
    if (!makeCopySet(*local, *remote, n, set))
      return state.SkipWithError("could not make the documents");
    // The counts before, between and after the copies bracket each copy's requests at the second
    // server.
    const int64_t before = eventLines(second.kvLog());
    auto t0 = std::chrono::steady_clock::now();
    // Both copies take `top` as source and the same local documents. Only the destination changes:
    // `first`, then `second`.
    if (!local->MvCpDocsColl(false, set.top, set.first, set.localDocs))
      return state.SkipWithError("first copy failed");
    const double t1 = secondsSince(t0);
    const int64_t middle = eventLines(second.kvLog());
    t0 = std::chrono::steady_clock::now();
    if (!local->MvCpDocsColl(false, set.top, set.second, set.localDocs))
      return state.SkipWithError("second copy failed");
    const double t2 = secondsSince(t0);
    // The iteration time is the sum of both copies, leaving out the log reads in between.
    state.SetIterationTime(t1 + t2);
    firstSeconds += t1;
    secondSeconds += t2;
    firstRequests += middle - before;
    secondRequests += eventLines(second.kvLog()) - middle;
  }
  // Every counter is divided per document, e.g. 3 iterations × 100 = 300 documents.
  const double docs = static_cast<double>(state.iterations() * n);
  state.counters["first_ms_per_doc"] = 1000.0 * firstSeconds / docs;
  state.counters["second_ms_per_doc"] = 1000.0 * secondSeconds / docs;
  state.counters["remote_reqs_per_doc_1st"] = static_cast<double>(firstRequests) / docs;
  state.counters["remote_reqs_per_doc_2nd"] = static_cast<double>(secondRequests) / docs;
}
BENCHMARK(BM_CopyRemoteTwiceSession)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(3, 1))
    ->UseManualTime();

// The same requests straight from one process: per document for the first
// copy the dummy lookup and insertion at the local lumastore and, at the
// second session server, the record, the lookup of the destination's dummy
// and the link; for the second the lookup and link of the dummy locally and
// the lookup and link there.
void BM_CopyRemoteTwiceRaw(benchmark::State& state) {
  Session& session = Session::instance();
  SecondServer& second = SecondServer::instance();
  if (!session.ok() || !second.ok())
    return state.SkipWithError("no servers (needs root for a network namespace)");
  KvStub::Options o;
  o.identify = false;
  o.distributed = true;
  SmartPtr<KvStub> local = new KvStub(kAddress, session.port(), o);
  SmartPtr<KvStub> remote = second.client(true);
  zrbench::BenchClient db;
  if (local->error() != 0 || !local->Identify("mover", second.password().c_str(), false) ||
      !remote.ptr() || !zrbench::BenchServer::instance().login(db, "mover", true))
    return state.SkipWithError("no clients");
  const int n = documents();
  for (auto _ : state) {
    CopySet set;
    if (!makeCopySet(*local, *remote, n, set))
      return state.SkipWithError("could not make the documents");
    RString record;
    if (!local->GetObject(set.first, record)) return state.SkipWithError("no collection record");
    // The first and second local collections as database ids.
    const std::string text(record.chars());
    // Offset 18 skips `GOid=`, a ten-character first field, the space and `0x`. The next 8 hex
    // digits are the id, e.g. `0000002a` gives 42.
    const uint32_t firstId =
        static_cast<uint32_t>(std::stoul(text.substr(text.find("GOid=") + 18, 8), nullptr, 16));
    if (!local->GetObject(set.second, record)) return state.SkipWithError("no collection record");
    const std::string text2(record.chars());
    const uint32_t secondId =
        static_cast<uint32_t>(std::stoul(text2.substr(text2.find("GOid=") + 18, 8), nullptr, 16));
    ObjectID target, target2;
    // Two target collections on the second server under the remote collection. Naming them after
    // that collection's id keeps each iteration's names distinct.
    if (!remote->InsertObject(("Type=Document\nDocumentType=collection\nName=rawtarget" +
                               idText(set.remoteCollection) + "\n")
                                  .c_str(),
                              ("Parent=" + idText(set.remoteCollection) + "\n").c_str(), target) ||
        !remote->InsertObject(("Type=Document\nDocumentType=collection\nName=rawsecond" +
                               idText(set.remoteCollection) + "\n")
                                  .c_str(),
                              ("Parent=" + idText(set.remoteCollection) + "\n").c_str(), target2))
      return state.SkipWithError("no targets there");
    // The clock starts only after all setup requests are done.
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint32_t> dummies;
    for (int32_t k = 0; k < set.remoteDocs.count(); ++k) {
      const uint32_t doc = set.remoteDocs[k].value();
      const std::string remoteId = "RemoteID=0xc000020b " + idText(doc);
      DbReply r;
      ObjIdArray hits, one;
      one.append(ObjectID(doc));
      // First copy, five requests per document: local query by `RemoteID`, remote record, local
      // insertion of that record plus the `RemoteID` line into `firstId`, remote query, and remote
      // link into `target`.
      bool ok = db.call(DbCode::GETOBJBYQUERY, {DbArg::s(remoteId.c_str())}, r);
      ok = ok && remote->GetObject(ObjectID(doc), record);
      const std::string dummy = std::string(record.chars()) + remoteId + "\n";
      ok = ok && db.call(DbCode::INSDOC, {DbArg::u(firstId), DbArg::s(dummy.c_str())}, r) &&
           r.error == 0;
      // Dummy ids are kept in document order, so index k in the second loop refers to the same
      // document.
      dummies.push_back(r.id.value());
      // The query hits are not used; only the request's success counts.
      ok = ok && remote->getObjByQuery("RemoteID=0xc000020a 0x00000001", hits);
      ok = ok && remote->MvCpDocsColl(false, ObjectID(0u), target, one);
      if (!ok) return state.SkipWithError("a first-copy request failed");
    }
    // Second copy, four requests per document: local query, link of the existing dummy, remote
    // query, and remote link into `target2`.
    for (int32_t k = 0; k < set.remoteDocs.count(); ++k) {
      const uint32_t doc = set.remoteDocs[k].value();
      const std::string remoteId = "RemoteID=0xc000020b " + idText(doc);
      DbReply r;
      ObjIdArray hits, one, dummy;
      one.append(ObjectID(doc));
      dummy.append(ObjectID(dummies[k]));
      bool ok = db.call(DbCode::GETOBJBYQUERY, {DbArg::s(remoteId.c_str())}, r);
      ok = ok && db.call(DbCode::MVCPDOCSCOLL,
                         {DbArg::i(0), DbArg::u(0u), DbArg::u(secondId), DbArg::a(dummy)}, r);
      ok = ok && remote->getObjByQuery("RemoteID=0xc000020a 0x00000001", hits);
      ok = ok && remote->MvCpDocsColl(false, ObjectID(0u), target2, one);
      if (!ok) return state.SkipWithError("a second-copy request failed");
    }
    // The iteration time covers both loops, unlike the session benchmark, which adds two
    // separately timed copies.
    state.SetIterationTime(secondsSince(t0));
  }
}
BENCHMARK(BM_CopyRemoteTwiceRaw)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(3, 1))
    ->UseManualTime();

}  // namespace

// Many sessions at once through the real kvserver and lumastore (with the
// cache and full-text stand-ins) in a network namespace of the test's own,
// driven by the kvload program: the data set it builds, a mixed run that
// leaves no session or descriptor behind, sessions beyond lumastore's
// descriptor limit, clients that never read their replies, and clients
// that wait out a restart of lumastore.
//
// The sizes are small so that the suite stays short; ZR_LOAD_SESSIONS
// (e.g. 1100) runs the sessions beyond the limit at full size, with
// lumastore's own limit of 1,024 descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/loop.h"
#include "kit/roadkit.h"
#include "procstat.h"

namespace loadtest {
namespace {

// The number value of "key" in kvload's JSON summary (-1 when absent).
double field(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 4);
}

// kvload's summary names no error.
bool noErrors(const std::string& json) { return json.find("\"errors\": {}") != std::string::npos; }

class LoadRoad {
 public:
  explicit LoadRoad(roadkit::RoadSpec spec = roadkit::RoadSpec()) {
    spec.standins = true;
    ok_ = ns_.create(roadkit::pairsNs());
    if (ok_) road_.reset(new roadkit::Road(ns_, spec));
  }
  bool namespaceOk() const { return ok_; }
  roadkit::Road& road() { return *road_; }
  const zrtest::NetNamespace& ns() const { return ns_; }

  // Runs kvload in the namespace with the arguments after the server's
  // address, port and trusted file; its exit code and standard output.
  int run(const std::vector<std::string>& args, std::string* out, double guard = 240) {
    zrtest::TempDir dir;
    zrtest::ProgramSpec spec;
    spec.path = KVLOAD_PROGRAM;
    spec.args = {"-host",    road_->address(),
                 "-port",    std::to_string(road_->port()),
                 "-trusted", road_->database() + "/.trusted"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.env = zrtest::currentEnvironment();
    spec.stdoutFile = dir.path() + "/out";
    spec.stderrFile = dir.path() + "/err";
    const zrtest::NetNamespace* ns = &ns_;
    spec.beforeExec = [ns] { return ns->join(); };
    zrtest::ChildProgram load;
    if (!load.start(spec)) return -1;
    int status = 0;
    const bool ended = load.waitExit(guard, &status);
    *out = zrtest::readFile(spec.stdoutFile) + zrtest::readFile(spec.stderrFile);
    return ended ? zrtest::exitCodeOf(status) : -1;
  }
  std::vector<std::string> pids() const {
    return {"-dbpid", std::to_string(road_->dbPid()), "-kvpid", std::to_string(road_->kvPid())};
  }
  size_t sessions() const { return procstat::childrenOf(road_->kvPid()).size(); }
  // kvserver's descriptors once it has no session process left (-1 when
  // one outlives the hang guard).
  int settledDescriptors() const {
    if (!zrtest::waitFor([&] { return sessions() == 0; }, 60)) return -1;
    usleep(200000);  // the ended sessions' connections closed by kvserver
    return procstat::openDescriptors(road_->kvPid());
  }
  // Waits until kvserver has no session process left and holds count
  // descriptors; false when that does not come within the hang guard.
  bool settlesAt(int count) const {
    return zrtest::waitFor(
        [&] { return sessions() == 0 && procstat::openDescriptors(road_->kvPid()) == count; }, 60);
  }

 private:
  zrtest::NetNamespace ns_;
  bool ok_ = false;
  std::unique_ptr<roadkit::Road> road_;
};

#define LOAD_ROAD_OR_SKIP(r) \
  if (!(r).namespaceOk()) GTEST_SKIP() << "no network namespace (needs root)"

}  // namespace

// The data set: collections of 100 documents whose anchors link each
// document to the next; then a mixed run of clients reading it and writing
// in their own collections answers everything, the database holds what was
// acknowledged to each client, and the sessions end with their clients,
// leaving kvserver's descriptors as they were.
TEST(LoadTest, PopulatedSetAndMixedRun) {
  LoadRoad r;
  LOAD_ROAD_OR_SKIP(r);
  ASSERT_TRUE(r.road().start()) << r.road().dbLog() << r.road().kvLog();
  zrtest::FreshLoop loop;
  std::string out;
  ASSERT_EQ(r.run({"-populate", "300", "-clients", "3", "-json"}, &out), 0) << out;
  EXPECT_TRUE(noErrors(out)) << out;

  SmartPtr<KvStub> sys = r.road().systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  for (int k = 0; k < 3; ++k) {
    const ObjectID coll = sys->collectionByName(("load-c" + std::to_string(k)).c_str());
    ASSERT_NE(coll.value(), 0u) << k;
    ObjIdArray docs;
    ASSERT_TRUE(sys->children(coll, docs));
    ASSERT_EQ(docs.count(), 100) << k;
    ObjIdArray sources;
    ASSERT_TRUE(sys->srcsOfDst(docs[50], sources));
    EXPECT_GE(sources.count(), 1) << "document 50 of collection " << k << " has no incoming link";
  }
  EXPECT_TRUE(sys->collectionByName("load-c3").value() == 0);
  sys = nullptr;
  const int descriptors = r.settledDescriptors();
  ASSERT_GT(descriptors, 0);

  std::vector<std::string> args = {"-mix",   "mixed", "-clients", "4",
                                   "-count", "150",   "-json",    "-verify"};
  for (const std::string& a : r.pids()) args.push_back(a);
  ASSERT_EQ(r.run(args, &out), 0) << out << r.road().kvLog();
  EXPECT_TRUE(noErrors(out)) << out << r.road().kvLog();
  EXPECT_GE(field(out, "requests"), 600) << out;  // an insertion is two requests
  EXPECT_EQ(field(out, "mismatches"), 0) << out;
  EXPECT_EQ(field(out, "sessions"), 4) << out;
  EXPECT_GT(field(out, "session_private_max"), 0) << out;
  EXPECT_GT(field(out, "db_rss"), 0) << out;
  EXPECT_TRUE(r.settlesAt(descriptors))
      << r.sessions() << " sessions, " << procstat::openDescriptors(r.road().kvPid())
      << " descriptors (" << descriptors << " before)";
}

// More sessions than lumastore has descriptors: it closes the readers idle
// longest, the sessions concerned reconnect on their next request, and every
// client gets the record it asked for.
TEST(LoadTest, SessionsBeyondTheDatabaseDescriptorLimit) {
  const char* full = std::getenv("ZR_LOAD_SESSIONS");
  const int sessions = full != nullptr ? std::atoi(full) : 72;
  roadkit::RoadSpec spec;
  if (full == nullptr) spec.dbDescriptorLimit = 64;
  LoadRoad r(spec);
  LOAD_ROAD_OR_SKIP(r);
  r.road().dbConfig("LUMASTORE::IDLE_CLOSE = 1\n");
  r.road().kvConfig("KVSERVER::MAX_SESSIONS = " + std::to_string(sessions + 100) + "\n");
  ASSERT_TRUE(r.road().start()) << r.road().dbLog() << r.road().kvLog();
  // kvserver's descriptors once its start-up is over and a session has come
  // and gone.
  ASSERT_TRUE(r.road().systemClient().ptr() != nullptr);
  const int descriptors = r.settledDescriptors();
  ASSERT_GT(descriptors, 0);

  std::string out;
  std::vector<std::string> args = {"-mix",      "idle", "-clients", std::to_string(sessions),
                                   "-duration", "2",    "-json"};
  for (const std::string& a : r.pids()) args.push_back(a);
  ASSERT_EQ(r.run(args, &out, 600), 0) << out << r.road().kvLog();
  // Every client is answered with its own record: a request on its way
  // while lumastore closes the session's connection is sent again.
  EXPECT_TRUE(noErrors(out)) << out << r.road().kvLog();
  EXPECT_EQ(field(out, "requests"), sessions) << out;
  EXPECT_EQ(field(out, "sessions"), sessions) << out;
  EXPECT_NE(r.road().dbLog().find("while out of descriptors"), std::string::npos)
      << r.road().dbLog();
  EXPECT_TRUE(r.settlesAt(descriptors))
      << r.sessions() << " sessions, " << procstat::openDescriptors(r.road().kvPid())
      << " descriptors (" << descriptors << " before)";
}

// Clients that ask for many records and never read the reply stall only
// their own sessions: other clients are answered meanwhile, and the stalled
// sessions end when their clients close.
TEST(LoadTest, ClientsThatStopReading) {
  LoadRoad r;
  LOAD_ROAD_OR_SKIP(r);
  ASSERT_TRUE(r.road().start()) << r.road().dbLog() << r.road().kvLog();
  zrtest::FreshLoop loop;
  std::string out;
  ASSERT_EQ(r.run({"-populate", "200", "-clients", "2", "-json"}, &out), 0) << out;
  SmartPtr<KvStub> sys = r.road().systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  std::vector<uint32_t> ids;
  for (int k = 0; k < 2; ++k) {
    ObjIdArray docs;
    ASSERT_TRUE(sys->children(sys->collectionByName(("load-c" + std::to_string(k)).c_str()), docs));
    for (int32_t i = 0; i < docs.count(); ++i) ids.push_back(docs[i].value());
  }
  sys = nullptr;
  const int descriptors = r.settledDescriptors();
  ASSERT_GT(descriptors, 0);

  // Records by id of 10,000 objects (the documents over and over), with
  // every object's whole record: far more than the sockets' buffers hold.
  const int stalled = 10;
  std::vector<std::unique_ptr<roadkit::RawClient>> stallers;
  for (int i = 0; i < stalled; ++i) {
    stallers.emplace_back(new roadkit::RawClient(r.ns(), r.road()));
    const std::string user = "staller" + std::to_string(i);
    ASSERT_TRUE(stallers.back()->start(740, user, r.road().trustedPassword(user, "system")))
        << stallers.back()->seen();
    const clientwire::Wire& w = stallers.back()->wire();
    std::string args = w.u32(0) + w.u32(10000);
    for (int k = 0; k < 10000; ++k) args += w.u32(ids[size_t(k) % ids.size()]);
    stallers.back()->send(11, args);
  }
  std::vector<std::string> args = {"-mix", "get", "-clients", "4", "-count", "200", "-json"};
  ASSERT_EQ(r.run(args, &out), 0) << out << r.road().kvLog();
  EXPECT_TRUE(noErrors(out)) << out;
  EXPECT_EQ(field(out, "requests"), 800) << out;
  EXPECT_EQ(r.sessions(), size_t(stalled)) << "the stalled sessions are still there";
  stallers.clear();
  EXPECT_TRUE(r.settlesAt(descriptors))
      << r.sessions() << " sessions, " << procstat::openDescriptors(r.road().kvPid())
      << " descriptors (" << descriptors << " before)";
}

// lumastore killed and started again four seconds later (half the run;
// with a new trusted value): the clients cannot connect while it is down,
// then connect and identify afresh and settle what they had under way.
// Waiting for the servers is not being stuck: the run passes, and the
// database holds what was acknowledged.
TEST(LoadTest, ClientsWaitingForARestartedDatabaseAreNotStuck) {
  LoadRoad r;
  LOAD_ROAD_OR_SKIP(r);
  ASSERT_TRUE(r.road().start()) << r.road().dbLog() << r.road().kvLog();
  zrtest::FreshLoop loop;
  std::string out;
  ASSERT_EQ(r.run({"-populate", "100", "-clients", "1", "-json"}, &out), 0) << out;
  bool restarted = false;
  std::thread outage([&] {
    usleep(1500000);
    restarted = r.road().restartDatabase(4);
  });
  const int code = r.run(
      {"-mix", "mixed", "-clients", "2", "-duration", "8", "-verify", "-stuck", "0.4", "-json"},
      &out);
  outage.join();
  ASSERT_TRUE(restarted) << r.road().dbLog();
  EXPECT_EQ(code, 0) << out << r.road().kvLog();
  EXPECT_GE(field(out, "reconnects"), 2) << out;  // the outage reached both clients
  EXPECT_EQ(field(out, "stuck"), 0) << out;
  EXPECT_EQ(field(out, "unsettled"), 0) << out;
  EXPECT_EQ(field(out, "mismatches"), 0) << out;
}

}  // namespace loadtest

// The configuration save, load and restore executors (76-78): an in-process
// session (the client through the framing client, its own database the
// scripted fake) whose jobs connect to a real kvserver and lumastore in a
// namespace of the test's own, at the address and port recorded as where
// the session's client reached the server. The applications and the jobs
// are the seam's stand-ins: applications that record what they are given
// and write a small file or fail with chosen reasons, jobs that report
// through their own API connection.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/executorprocess.h"
#include "common/errorhandler/resourcefile.h"
#include "common/utils/options.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/proctree.h"
#include "kit/roadkit.h"
#include "server/kvserver/configurationjobs.h"
#include "server/kvserver/jobstandins.h"
#include "server/kvserver/kvserver.h"
#include "server/kvserver/kvtest.h"
#include "server/kvserver/sessionkit.h"

namespace configjobstest {
namespace {

using namespace fakedb;
using sessionkit::ConfigurationScope;
using sessionkit::runExecutor;
using sessionkit::Wire;
typedef sessionkit::Session Session;
typedef std::vector<std::string> Fields;
using jobstandins::chosenReasons;
using jobstandins::hex8;
using jobstandins::socketOf;
using jobstandins::StandIns;
using jobstandins::str;

// The names in a directory, sorted.
std::vector<std::string> ls(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string fileName(uint32_t cid) {
  char b[48];
  std::snprintf(b, sizeof b, "ZRConfiguration_%08x.zrx", cid);
  return b;
}

std::vector<std::string> descriptions(const ZR_API_Error& e) {
  std::vector<std::string> out;
  for (int i = 0; i < e.count(); ++i) {
    ZR_API_Reason r;
    e.reason(i, r);
    out.push_back(str(r.description("en")));
  }
  return out;
}

// Socket inodes ("socket:[N]") of a process's descriptors.
std::vector<std::string> socketsOf(const std::string& pid) {
  std::vector<std::string> out;
  const std::string dir = "/proc/" + pid + "/fd";
  for (const std::string& name : ls(dir)) {
    char target[256];
    const ssize_t n = ::readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<size_t>(n));
    if (link.compare(0, 7, "socket:") == 0) out.push_back(link);
  }
  return out;
}

// The seam, the jobs' endpoint, the configuration directory and the verbose
// topics of one test; everything as before afterwards.
class JobsScope {
 public:
  JobsScope(const std::string& host, int port, const std::string& directory)
      : configuration_(false, directory) {
    // The reasons' texts, as kvserver's start gives them.
    ZR_API_init_In init;
    init.argv0 = KVSERVER_PROGRAM;
    ZR_API::init(init);
    jobs = new StandIns;
    ConfigurationJobs::setInstance(jobs);
    ServerSettings::instance().localAddress = host.c_str();
    ServerSettings::instance().localPort = port;
    Verbose::instance()->setTopics("DEB_ZRX_CORE DEB_CM");
  }
  ~JobsScope() {
    ConfigurationJobs::setInstance(nullptr);
    ServerSettings::instance().localAddress = RString();
    ServerSettings::instance().localPort = 0;
    Verbose::instance()->setTopics("");
    ResourceFile::setInstance(nullptr);  // its open texts go
  }
  StandIns* jobs;

 private:
  ConfigurationScope configuration_;
};

std::string counted(const Wire& w, const std::string& text) {
  if (text.empty()) return w.u32(0);
  return w.u32(static_cast<uint32_t>(text.size() + 1)) + Wire::str(text);
}

// A configuration job request: save (76, with its comment), load or restore.
std::string jobRequest(const Wire& w, uint32_t ref, int32_t code, uint32_t id, uint32_t flags,
                       uint32_t major, uint32_t minor, const std::string& comment = "") {
  std::string args = w.u32(id) + w.u32(flags) + w.u32(major) + w.u32(minor);
  if (code == 76) args += counted(w, comment);
  return w.request(ref, code, args);
}

// The next reply: its code and error, and the number after a 0.
struct Answer {
  int32_t code = -1;
  int32_t err = -1;
  uint32_t id = 0;
};
Answer answer(Session& s, uint32_t ref) {
  Wire::Reply r = s.reply();
  Answer a;
  EXPECT_EQ(r.ref, ref);
  a.code = r.code;
  a.err = s.wire.getI32(r);
  if (a.err == 0) a.id = s.wire.getU32(r);
  EXPECT_EQ(r.pos, r.args.size());
  return a;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A road with the users "olga" (staff) and "sam" (system), a client
// identified as sam and a collection of sam's under the root collection.
class JobsRoad {
 public:
  bool start(const zrtest::NetNamespace& ns) {
    road.reset(new roadkit::Road(ns));
    if (!road->start()) return false;
    password = roadkit::Road::freshPassword();
    if (!road->addOrdinaryAndSystemUsers(password)) return false;
    client = road->client(true, false, false);
    if (client.ptr() == nullptr || !client->Identify(user.c_str(), password.c_str(), false))
      return false;
    ObjIdArray tops;
    if (!client->getObjByQuery("Name=rootcollection", tops) || tops.count() != 1) return false;
    top = tops[0];
    return client->InsColl("Type=Document\nDocumentType=collection\nName=tree\n", top, root);
  }
  std::unique_ptr<roadkit::Road> road;
  std::string user = "sam";
  std::string password;
  SmartPtr<KvStub> client;
  ObjectID top;
  ObjectID root;
};

// An entry followed through the API from a connection of the client's
// own until it leaves "INPROGRESS" (hang guard 20 s).
ZR_API_getProgress_Out follow(ZR_API_KVCSP& api, uint32_t id) {
  ZR_API_getProgress_In in;
  in.progress = hex8(id).c_str();
  ZR_API_getProgress_Out out;
  for (int k = 0; k < 1000; ++k) {
    out = api.getProgress(in);
    ZR_API_String state;
    if (out.error.error() || !out.object.value("ZR_State", state) || str(state) != "INPROGRESS")
      break;
    ::usleep(20000);
  }
  return out;
}

std::string stateOf(const ZR_API_getProgress_Out& out) {
  ZR_API_String state;
  return out.object.value("ZR_State", state) ? str(state) : "";
}

// KVServer's SIGCHLD handler flagging the test's loop, so that the loop
// reaps the jobs' children; the previous handler afterwards.
class ChildSignals {
 public:
  explicit ChildSignals(Dispatcher* loop)
      : previous_(set_signal_handler(SIGCHLD, KVServer::sigChld)) {
    KVServer::setSignalLoop(loop);
  }
  ~ChildSignals() {
    KVServer::setSignalLoop(nullptr);
    set_signal_handler(SIGCHLD, previous_);
  }

 private:
  SignalHandler previous_;
};

// A job's hold after its final report for one test; 300 s afterwards.
class HoldScope {
 public:
  explicit HoldScope(uint32_t seconds) : saved_(ZRConfJob::holdSeconds()) {
    ZRConfJob::setHoldSeconds(seconds);
  }
  ~HoldScope() { ZRConfJob::setHoldSeconds(saved_); }

 private:
  uint32_t saved_;
};

// Stands for a connection that the session's loop serves.
class Served : public DispatchHandler {};

}  // namespace

// The frame, before any connection is made: an unmapped root is 38 also
// after a break, a break is 36 before the server is looked at, a root of
// another server 37; the verbose start and the tag come first in each.
TEST(ConfigJobsExecTest, FrameAnswersBeforeAnyJob) {
  zrtest::TempDir dir;
  // Nothing listens at the endpoint: a job that started would fail.
  JobsScope scope("127.0.0.1", 1, dir.path());
  const GlobalOid own(0, 5);
  const GlobalOid other(0x0a000001, 5);
  struct Case {
    int32_t code;
    bool known;
    GlobalOid object;
    bool broken;
    int32_t err;
  } cases[] = {
      {76, false, own, true, 38},   {77, false, own, false, 38},  {78, false, other, true, 38},
      {76, true, other, true, 36},  {77, true, own, true, 36},    {78, true, own, true, 36},
      {76, true, other, false, 37}, {77, true, other, false, 37}, {78, true, other, false, 37},
  };
  zrtest::FreshLoop loop;
  Session s;  // no database request at all
  ASSERT_TRUE(s.ok);
  zrtest::StderrCapture log;
  uint32_t ref = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.code << " case " << ref);
    KvsRequest q(ref, c.code);
    q.idsKnown = c.known;
    q.object = c.object;
    q.number1 = 0xffffffffu;
    q.number2 = 7;
    q.number3 = 8;
    q.text1 = "a comment";
    s.reader->setBreakFlag(c.broken);
    runExecutor(*s.reader, &q);
    const Answer a = answer(s, ref);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.err, c.err);
    ++ref;
  }
  const std::string text = log.text();
  for (const char* line :
       {"KVSReader::r_SaveConfiguration()\n",
        "KVSReader::r_SaveConfiguration(): oid: 0x0a000001 0x00000005\n",
        "KVSReader::r_SaveConfiguration(): flags: 4294967295\n",
        "KVSReader::r_SaveConfiguration(): major: 7\n",
        "KVSReader::r_SaveConfiguration(): minor: 8\n",
        "KVSReader::r_SaveConfiguration(): comment: a comment\n", "TSCN 0x", "TLCN 0x", "TRCN 0x",
        "KVSReader::r_LoadConfiguration(): oid: 0x00000000 0x00000005\n"})
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;
  // The load and restore have no comment line.
  EXPECT_FALSE(has(text, "KVSReader::r_LoadConfiguration(): comment")) << text;
  EXPECT_TRUE(scope.jobs->calls.empty());
  EXPECT_TRUE(scope.jobs->jobs.empty());
  EXPECT_EQ(s.finish(), "ok");
}

// "ZR_Version" texts against a requested version: each part read with the
// base its prefix gives (as the shell's printf '%d' reads 010, 05, 0x0a: 8,
// 5, 10), up to the first character that does not fit; no "." is minor 0.
TEST(ConfigJobsExecTest, HistoryVersionsReadWithTheirBase) {
  struct Case {
    const char* text;
    uint32_t major;
    uint32_t minor;
    bool match;
  } cases[] = {
      {"10.5", 10, 5, true},    {"10.0", 10, 5, false},  {"010.05", 8, 5, true},
      {"010.05", 10, 5, false}, {"0x0a.5", 10, 5, true}, {"1", 1, 0, true},
      {"", 0, 0, true},         {"3.4abc", 3, 4, true},  {"4294967306.0", 10, 0, false},
      {".7", 0, 7, true},       {"2.3.4", 2, 3, true},   {"09.1", 0, 1, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(historyVersionMatches(c.text, c.major, c.minor), c.match)
        << c.text << " against " << c.major << "." << c.minor;
}

// The walk of a configuration history: the first entry whose version
// matches names the configuration, also when a later one has the same
// version; an entry without "ZR_Version" stands for 0.0; no match is empty.
TEST(ConfigJobsExecTest, HistoryWalkTakesTheFirstMatchingEntry) {
  ZR_API_ObjectArray history;
  for (const char* record :
       {"ZR_ConfigurationID=0xff000001\nZR_Version=1.0\n", "ZR_ConfigurationID=0xff000002\n",
        "ZR_ConfigurationID=0xff000003\nZR_Version=10.3\n",
        "ZR_ConfigurationID=0xff000004\nZR_Version=10.3\n"})
    history.insert(ZR_API_Object(ZR_Private_Object(RString(record))));
  struct Case {
    uint32_t major, minor;
    const char* id;
  } cases[] = {{10, 3, "0xff000003"}, {1, 0, "0xff000001"}, {0, 0, "0xff000002"}, {3, 10, ""}};
  for (const Case& c : cases)
    EXPECT_EQ(str(historyConfiguration(history, c.major, c.minor)), c.id)
        << c.major << "." << c.minor;
  EXPECT_EQ(str(historyConfiguration(ZR_API_ObjectArray(), 0, 0)), "");
}

// Blocking saves (any flags but 0): the job connection goes to where the
// client reached the server and is identified as the session's user; the
// entry is inserted there with the comment, the application gets the file
// named after the new id, the version, the id and the root named with the
// server's "Sid"; the answer is the id. A failing application answers 59
// with its reasons in the event log, and the entry is taken back on the
// session's own database connection and the file removed. The password
// shows in no log line.
TEST(ConfigJobsRoadTest, BlockingSaves) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  JobsRoad jr;
  ASSERT_TRUE(jr.start(ns)) << (jr.road ? jr.road->kvLog() : "");
  ASSERT_NE(jr.road->port(), 418);
  zrtest::TempDir dir;
  JobsScope scope(kvtest::kNsAddress, jr.road->port(), dir.path());
  scope.jobs->failVersion = "3.0";
  const uint32_t root = jr.root.value();
  // The failed save's entry goes back through the session's database.
  const std::string script = expect(62, 740, {u(root), u(3), u(0)}) + reply(62, 740, {i(0), i(1)});
  zrtest::FreshLoop loop;
  Session s(script);
  ASSERT_TRUE(s.ok);
  s.reader->userName = jr.user.c_str();
  s.reader->password = jr.password.c_str();
  const Wire& w = s.wire;
  zrtest::StderrCapture log;
  ASSERT_TRUE(ns.inside([&] {
    s.run(jobRequest(w, 1, 76, root, 1, 1, 0, "the first") + jobRequest(w, 2, 76, root, 2, 2, 0) +
          jobRequest(w, 3, 76, root, 0xffffffffu, 3, 0, "failing"));
  }));
  const Answer first = answer(s, 1);
  const Answer second = answer(s, 2);
  const Answer failed = answer(s, 3);
  EXPECT_EQ(s.finish(), "ok");
  const std::string text = log.text();
  EXPECT_EQ(first.code, 76);
  EXPECT_EQ(first.err, 0) << text;
  EXPECT_EQ(second.err, 0) << text;
  EXPECT_NE(first.id, 0u);
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(failed.code, 76);
  EXPECT_EQ(failed.err, 59);

  const std::string rootText = "0xc000020a " + hex8(root);
  ASSERT_EQ(scope.jobs->calls.size(), 3u);
  EXPECT_EQ(scope.jobs->calls[0], "saveconf " + dir.path() + "/" + fileName(first.id) + " 1.0 " +
                                      hex8(first.id) + " 1 " + rootText);
  EXPECT_EQ(scope.jobs->calls[1], "saveconf " + dir.path() + "/" + fileName(second.id) + " 2.0 " +
                                      hex8(second.id) + " 1 " + rootText);
  // The two saved files; the failed one's is gone.
  EXPECT_EQ(ls(dir.path()), (std::vector<std::string>{fileName(first.id), fileName(second.id)}));
  EXPECT_TRUE(scope.jobs->jobs.empty());

  // The entries on the server, with their comments.
  RStringArray records;
  ASSERT_TRUE(jr.client->getConfigurationHistory(jr.root, records)) << jr.client->error();
  std::string all;
  for (int32_t k = 0; k < records.count(); ++k) all += str(records[k]) + "|";
  EXPECT_TRUE(has(all, "ZR_Version=1.0\n")) << all;
  EXPECT_TRUE(has(all, "ZR_Version=2.0\n")) << all;
  EXPECT_TRUE(has(all, "the first")) << all;

  // The lines of the road.
  for (const std::string& line : std::vector<std::string>{
           "KVSReader::r_SaveConfiguration(): Save configuration blocking\n",
           "KVSReader::r_SaveConfiguration(): Username: sam\n",
           "KVSReader::r_SaveConfiguration(): Password: ********\n",
           "KVSReader::r_SaveConfiguration(): Identified user: sam\n",
           "KVSReader::r_SaveConfiguration(): root_oid: " + rootText + "\n",
           "KVSReader::r_SaveConfiguration(): version_string: 1.0\n",
           "KVSReader::r_SaveConfiguration(): cid: " + hex8(first.id) + "\n",
           "KVSReader::r_SaveConfiguration(): CID: " + std::to_string(first.id) + "\n",
           "KVSReader::r_SaveConfiguration(): Save configuration completed\n",
           "KVSReader::r_SaveConfiguration(): saveconf ERROR\n",
           "KVSReader::r_SaveConfiguration(): Error: Could not save Configuration:  0x",
           "KVSReader::r_SaveConfiguration(): Error occured: Remove file: " + dir.path() + "/"})
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;
  for (const std::string& d : descriptions(chosenReasons()))
    EXPECT_TRUE(has(text, "\nError: " + d + " 0x")) << d << "\n" << text;
  EXPECT_FALSE(has(text, jr.password)) << text;
}

// A job connection that cannot identify as the session's user answers the
// job's code, blocking or not, with the reason in the event log; nothing
// runs, nothing is forked.
TEST(ConfigJobsRoadTest, IdentificationFailsWithTheJobsCode) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  JobsRoad jr;
  ASSERT_TRUE(jr.start(ns)) << (jr.road ? jr.road->kvLog() : "");
  zrtest::TempDir dir;
  JobsScope scope(kvtest::kNsAddress, jr.road->port(), dir.path());
  struct Case {
    int32_t code;
    uint32_t flags;
    int32_t err;
    const char* line;
  } cases[] = {
      {76, 1, 59, "KVSReader::r_SaveConfiguration(): Error: Could not identify: "},
      {77, 1, 60, "KVSReader::r_LoadConfiguration(): Error: Could not identify: "},
      {78, 1, 61, "KVSReader::r_RestoreConfiguration(): Error: Could not identify: "},
      {76, 0, 59, "KVSReader::r_SaveConfiguration(): Error: Identification failed: "},
      {77, 0, 60, "KVSReader::r_LoadConfiguration(): Error: Identification failed: "},
      {78, 0, 61, "KVSReader::r_RestoreConfiguration(): Error: Identification failed: "},
  };
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  s.reader->userName = jr.user.c_str();
  const std::string wrong = roadkit::Road::freshPassword();
  s.reader->password = wrong.c_str();
  std::string requests;
  uint32_t ref = 1;
  for (const Case& c : cases)
    requests += jobRequest(s.wire, ref++, c.code, jr.root.value(), c.flags, 1, 0);
  zrtest::StderrCapture log;
  ASSERT_TRUE(ns.inside([&] { s.run(requests); }));
  ref = 1;
  for (const Case& c : cases) {
    const Answer a = answer(s, ref++);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.err, c.err);
  }
  EXPECT_EQ(s.finish(), "ok");
  const std::string text = log.text();
  for (const Case& c : cases) EXPECT_TRUE(has(text, c.line)) << c.line << "\n" << text;
  EXPECT_FALSE(has(text, wrong)) << text;
  EXPECT_TRUE(scope.jobs->calls.empty());
  EXPECT_TRUE(scope.jobs->jobs.empty());
}

// Non-blocking jobs (flags 0): the entry is made and set through the job
// connection, the job is forked and the answer is its entry's id at once;
// a client reading the entry then sees "INPROGRESS" and "0". The jobs
// report through their own connections: a second connection of the
// client's follows them with getProgress to "FINISHED", or to the stand-in's
// reasons for "ERROR". A load of a version without an entry still answers
// its id. While a job waits, its session goes on answering its client, and
// the job's child holds none of the connections the session's loop served.
TEST(ConfigJobsRoadTest, NonBlockingJobsReportThroughTheirEntries) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  JobsRoad jr;
  ASSERT_TRUE(jr.start(ns)) << (jr.road ? jr.road->kvLog() : "");
  zrtest::TempDir dir;
  zrtest::TempDir jobDir;
  JobsScope scope(kvtest::kNsAddress, jr.road->port(), dir.path());
  scope.jobs->jobDir = jobDir.path();
  scope.jobs->failJob = CONFIGURATION_LOAD;
  scope.jobs->waitJob = CONFIGURATION_RESTORE;
  zrtest::FreshLoop loop;
  ChildSignals signals(loop.loop());
  // The session's own database serves a request of the client's meanwhile.
  Session s(expect(77, 740, {}) + reply(77, 740, {i(0), i(5)}));
  ASSERT_TRUE(s.ok);
  s.reader->userName = jr.user.c_str();
  s.reader->password = jr.password.c_str();
  const Wire& w = s.wire;
  const uint32_t root = jr.root.value();
  zrtest::StderrCapture log;
  // The client stays: the session serves it until a second without requests.
  const int32_t idle = KVSReader::idleTimeout();
  KVSReader::setIdleTimeout(1);
  s.send(jobRequest(w, 1, 76, root, 0, 1, 0, "in the background") +
         jobRequest(w, 2, 77, root, 0, 9, 9) + jobRequest(w, 3, 78, root, 0, 1, 0) +
         w.request(4, 86, ""));
  const bool ran = ns.inside([&] { s.reader->run(); });
  KVSReader::setIdleTimeout(idle);
  ASSERT_TRUE(ran);
  const Answer save = answer(s, 1);
  const Answer load = answer(s, 2);
  const Answer restore = answer(s, 3);
  const Answer other = answer(s, 4);
  EXPECT_EQ(s.finish(), "ok");
  EXPECT_EQ(save.code, 76);
  EXPECT_EQ(load.code, 77);
  EXPECT_EQ(restore.code, 78);
  for (const Answer* a : {&save, &load, &restore}) {
    EXPECT_EQ(a->err, 0) << log.text();
    EXPECT_NE(a->id, 0u);
  }
  EXPECT_NE(save.id, load.id);
  EXPECT_NE(load.id, restore.id);
  EXPECT_EQ(other.code, 86);
  EXPECT_EQ(other.id, 5u);
  EXPECT_EQ(scope.jobs->starts, 3);
  const std::string object = "0x00000000 " + hex8(root);
  EXPECT_EQ(scope.jobs->jobs,
            (std::vector<std::string>{
                "0 sam " + object + " " + hex8(save.id) + " 1.0 [in the background]",
                "1 sam " + object + " " + hex8(load.id) + " 9.9 []",
                "2 sam " + object + " " + hex8(restore.id) + " 1.0 []"}));

  // The restore waits: its entry reads as the session left it, and its
  // child holds nothing that the session's loop served, the client's
  // connection among it.
  RString status;
  ASSERT_TRUE(jr.client->getProgressStatus(ObjectID(restore.id), status)) << jr.client->error();
  EXPECT_TRUE(has(str(status), "ZR_State=INPROGRESS")) << str(status);
  EXPECT_TRUE(has(str(status), "ZR_Progress=0")) << str(status);
  const std::string pidFile = jobDir.path() + "/job.2";
  ASSERT_TRUE(zrtest::waitFor([&] { return !zrtest::readFile(pidFile).empty(); }, 20));
  const std::string pid = zrtest::readFile(pidFile);
  const std::vector<std::string> childSockets = socketsOf(pid);
  EXPECT_FALSE(childSockets.empty());  // its own connection
  const std::vector<std::string>& served = scope.jobs->served;
  EXPECT_NE(std::find(served.begin(), served.end(), socketOf(s.server)), served.end());
  for (const std::string& socket : childSockets)
    EXPECT_EQ(std::find(served.begin(), served.end(), socket), served.end()) << socket;

  // The jobs' reports, followed from a connection of the client's own.
  std::unique_ptr<ZR_API_KVCSP> follower;
  ASSERT_TRUE(
      ns.inside([&] { follower.reset(new ZR_API_KVCSP(kvtest::kNsAddress, jr.road->port())); }));
  ZR_API_identify_In who;
  who.user = jr.user.c_str();
  who.password = jr.password.c_str();
  ASSERT_FALSE(follower->identify(who).error.error());
  EXPECT_EQ(stateOf(follow(*follower, save.id)), "FINISHED");
  const ZR_API_getProgress_Out failed = follow(*follower, load.id);
  EXPECT_TRUE(failed.error.error());
  EXPECT_EQ(descriptions(failed.error), descriptions(chosenReasons()));
  zrtest::writeFile(jobDir.path() + "/release", "");
  EXPECT_EQ(stateOf(follow(*follower, restore.id)), "FINISHED");
  // Every child is reaped by the session's loop.
  EXPECT_TRUE(zrtest::runUntil([&] { return loop.loop()->children().count() == 0; }, 20));

  const std::string text = log.text();
  for (const std::string& line : std::vector<std::string>{
           "KVSReader::r_SaveConfiguration(): Save configuration non blocking\n",
           "KVSReader::r_SaveConfiguration(): Password: ********\n",
           "KVSReader::r_SaveConfiguration(): After identify\n",
           "KVSReader::r_SaveConfiguration(): Identified user: sam\n",
           "KVSReader::r_SaveConfiguration(): ProgressId: " + hex8(save.id) + "\n",
           "KVSReader::r_SaveConfiguration(): Fork process\n",
           "KVSReader::r_SaveConfiguration(): Save configuration in progress\n",
           "KVSReader::r_LoadConfiguration(): Load configuration non blocking\n",
           "KVSReader::r_RestoreConfiguration(): Restore configuration in progress\n"})
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;
  EXPECT_FALSE(has(text, jr.password)) << text;
}

// A job whose child cannot be started: the answer is the job's code, not
// an id nobody could follow, and the entry, already made and set, is ended
// on the session's own database connection (here the scripted fake, which
// checks that it comes).
TEST(ConfigJobsRoadTest, JobThatCannotForkAnswersItsCodeAndEndsTheEntry) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  JobsRoad jr;
  ASSERT_TRUE(jr.start(ns)) << (jr.road ? jr.road->kvLog() : "");
  // Entries are numbered in turn: the job's is the one after the test's.
  ObjectID mine;
  ASSERT_TRUE(jr.client->startProgress(mine)) << jr.client->error();
  const uint32_t next = mine.value() + 1;
  zrtest::TempDir dir;
  const int code = zrtest::runInChild([&] {
    CHILD_CHECK(ns.join());
    JobsScope scope(kvtest::kNsAddress, jr.road->port(), dir.path());
    zrtest::FreshLoop loop;
    Session s(expect(78, 740, {u(next)}) + reply(78, 740, {i(0)}));
    CHILD_CHECK(s.ok);
    s.reader->userName = jr.user.c_str();
    s.reader->password = jr.password.c_str();
    if (!zrtest::forbidForks()) return 77;
    s.run(jobRequest(s.wire, 1, 77, jr.root.value(), 0, 1, 0));
    Wire::Reply r = s.reply();
    CHILD_CHECK(r.code == 77);
    CHILD_CHECK(s.wire.getI32(r) == 60);
    CHILD_CHECK(r.pos == r.args.size());
    CHILD_CHECK(scope.jobs->starts == 1);
    CHILD_CHECK(s.finish() == "ok");
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "forks cannot be forbidden here";
  EXPECT_EQ(code, 0);
  // The entry had been made and set before the fork was tried.
  RString status;
  ASSERT_TRUE(jr.client->getProgressStatus(ObjectID(next), status)) << jr.client->error();
  EXPECT_TRUE(has(str(status), "ZR_State=INPROGRESS")) << str(status);
}

// Blocking loads and restores: the history entry whose version matches
// (10.5 beside 10.0) names the file, and the application gets it with the
// "GOid" of the root's first parent (the server's object 0 for the root
// collection); 0 is answered. No matching entry answers the job's code
// before any application runs; a failing application answers it with its
// reasons in the event log.
TEST(ConfigJobsRoadTest, BlockingLoadsAndRestores) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  JobsRoad jr;
  ASSERT_TRUE(jr.start(ns)) << (jr.road ? jr.road->kvLog() : "");
  zrtest::TempDir dir;
  JobsScope scope(kvtest::kNsAddress, jr.road->port(), dir.path());
  scope.jobs->failMissing = true;
  KvStub& c = *jr.client;
  ObjectID ten;
  ObjectID tenFive;
  ObjectID one;
  ObjectID topTwo;
  ASSERT_TRUE(c.insertConfiguration(jr.root, 10, 0, "", ten)) << c.error();
  ASSERT_TRUE(c.insertConfiguration(jr.root, 10, 5, "", tenFive)) << c.error();
  ASSERT_TRUE(c.insertConfiguration(jr.root, 1, 0, "", one)) << c.error();
  ASSERT_TRUE(c.insertConfiguration(jr.top, 2, 0, "", topTwo)) << c.error();
  // The files the applications find (1.0 has none: its load fails).
  const std::string fileTenFive = dir.path() + "/" + fileName(tenFive.value());
  const std::string fileTop = dir.path() + "/" + fileName(topTwo.value());
  zrtest::writeFile(fileTenFive, "saved");
  zrtest::writeFile(fileTop, "saved");
  const uint32_t root = jr.root.value();
  const uint32_t top = jr.top.value();
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  s.reader->userName = jr.user.c_str();
  s.reader->password = jr.password.c_str();
  const Wire& w = s.wire;
  struct Case {
    int32_t code;
    uint32_t object;
    uint32_t flags;
    uint32_t major;
    uint32_t minor;
    int32_t err;
  } cases[] = {
      {77, root, 1, 10, 5, 0},         {78, root, 2, 10, 5, 0}, {77, root, 1, 7, 7, 60},
      {78, top, 0xffffffffu, 2, 0, 0}, {77, root, 1, 1, 0, 60}, {78, root, 1, 1, 0, 61},
  };
  std::string requests;
  uint32_t ref = 1;
  for (const Case& k : cases)
    requests += jobRequest(w, ref++, k.code, k.object, k.flags, k.major, k.minor);
  zrtest::StderrCapture log;
  ASSERT_TRUE(ns.inside([&] { s.run(requests); }));
  ref = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << ref);
    const Answer a = answer(s, ref++);
    EXPECT_EQ(a.code, k.code);
    EXPECT_EQ(a.err, k.err);
    EXPECT_EQ(a.id, 0u);
  }
  EXPECT_EQ(s.finish(), "ok");
  const std::string text = log.text();
  const std::string parent = "[0xc000020a " + hex8(top) + "]";
  const std::string fileOne = dir.path() + "/" + fileName(one.value());
  EXPECT_EQ(
      scope.jobs->calls,
      (std::vector<std::string>{
          "loadconf " + fileTenFive + " " + parent, "restoreconf " + fileTenFive + " " + parent,
          "restoreconf " + fileTop + " [0xc000020a 0x00000000]",
          "loadconf " + fileOne + " " + parent, "restoreconf " + fileOne + " " + parent}))
      << text;
  for (const std::string& line : std::vector<std::string>{
           "KVSReader::r_LoadConfiguration(): Load configuration blocking\n",
           "KVSReader::r_LoadConfiguration(): version_string: 10.5\n",
           "KVSReader::r_LoadConfiguration(): cid: " + hex8(tenFive.value()) + "\n",
           "KVSReader::r_LoadConfiguration(): cid_filename: " + fileTenFive + "\n",
           "KVSReader::r_LoadConfiguration(): after load configuration\n",
           "KVSReader::r_RestoreConfiguration(): after restore configuration\n",
           "KVSReader::r_LoadConfiguration(): error: no appropriate configuration found\n",
           "KVSReader::r_LoadConfiguration(): Error: Could not load Configuration:  0x",
           "KVSReader::r_RestoreConfiguration(): Error: Could not restore Configuration:  0x"})
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;
  for (const std::string& d : descriptions(chosenReasons()))
    EXPECT_TRUE(has(text, "\nError: " + d + " 0x")) << d << "\n" << text;
  // The load and restore write none of the save's user lines.
  EXPECT_FALSE(has(text, "KVSReader::r_LoadConfiguration(): Username")) << text;
  EXPECT_FALSE(has(text, "KVSReader::r_RestoreConfiguration(): Password")) << text;
}

// The session's client descriptor, which the listener records, leaves the
// job's child also when the session's loop no longer serves it (here: the
// client has stopped sending; a full queue pauses reading alike).
TEST(ConfigJobsRoadTest, JobChildLeavesTheClientTheLoopNoLongerServes) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  JobsRoad jr;
  ASSERT_TRUE(jr.start(ns)) << (jr.road ? jr.road->kvLog() : "");
  zrtest::TempDir dir;
  zrtest::TempDir jobDir;
  JobsScope scope(kvtest::kNsAddress, jr.road->port(), dir.path());
  scope.jobs->jobDir = jobDir.path();
  scope.jobs->waitJob = CONFIGURATION_SAVE;
  zrtest::FreshLoop loop;
  ChildSignals signals(loop.loop());
  Session s;
  ASSERT_TRUE(s.ok);
  s.reader->userName = jr.user.c_str();
  s.reader->password = jr.password.c_str();
  ServerSettings::instance().clientDescriptor = s.server;
  zrtest::StderrCapture log;
  const bool ran =
      ns.inside([&] { s.run(jobRequest(s.wire, 1, 76, jr.root.value(), 0, 1, 0, "")); });
  ServerSettings::instance().clientDescriptor = -1;
  ASSERT_TRUE(ran);
  const Answer a = answer(s, 1);
  EXPECT_EQ(a.err, 0) << log.text();
  const std::string pidFile = jobDir.path() + "/job.0";
  ASSERT_TRUE(zrtest::waitFor([&] { return !zrtest::readFile(pidFile).empty(); }, 20));
  const std::vector<std::string> childSockets = socketsOf(zrtest::readFile(pidFile));
  const std::string client = socketOf(s.server);
  const std::vector<std::string>& served = scope.jobs->served;
  EXPECT_EQ(std::find(served.begin(), served.end(), client), served.end());
  EXPECT_EQ(std::find(childSockets.begin(), childSockets.end(), client), childSockets.end());
  zrtest::writeFile(jobDir.path() + "/release", "");
  EXPECT_TRUE(zrtest::runUntil([&] { return loop.loop()->children().count() == 0; }, 20));
  EXPECT_EQ(s.finish(), "ok");
}

// The jobs themselves, forked from the test process inside the namespace
// as the session forks them: the entry made and set as the session does,
// the job connecting to the recorded endpoint, the applications the
// seam's stand-ins. Each ends its entry as its row says: "FINISHED" at the
// reporter's last percentage, or "ERROR" with the application's reasons
// (none when no history entry names the version); a save that fails
// leaves neither entry nor file. A job that cannot identify (a wrong
// password; nothing listening at the endpoint) writes its event line with
// the reason and leaves its entry, which only the owner's connection may
// set, to the session that reaps it (here nobody: it stays as it was). The load and restore hand their
// application the file of the first history entry of the version and the
// root's first parent.
TEST(ConfigJobsRoadTest, JobsRunTheirApplicationsAndEndTheirEntries) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  JobsRoad jr;
  ASSERT_TRUE(jr.start(ns)) << (jr.road ? jr.road->kvLog() : "");
  zrtest::TempDir dir;
  zrtest::TempDir callsDir;
  JobsScope scope(kvtest::kNsAddress, jr.road->port(), dir.path());
  Verbose::instance()->setTopics("DEB_ZRX_CORE DEB_CM DEB_API_PROGRESS");
  scope.jobs->callsFile = callsDir.path() + "/calls";
  scope.jobs->failVersion = "3.0";
  scope.jobs->failMissing = true;
  HoldScope hold(0);
  KvStub& c = *jr.client;
  // Entries of 10.3 and 1.0, one of 4.0 without its file, one of 1.0 on
  // the root collection.
  ObjectID tenThree, one, four, topOne;
  ASSERT_TRUE(c.insertConfiguration(jr.root, 10, 3, "", tenThree)) << c.error();
  ASSERT_TRUE(c.insertConfiguration(jr.root, 1, 0, "", one)) << c.error();
  ASSERT_TRUE(c.insertConfiguration(jr.root, 4, 0, "", four)) << c.error();
  ASSERT_TRUE(c.insertConfiguration(jr.top, 1, 0, "", topOne)) << c.error();
  const auto path = [&](ObjectID cid) { return dir.path() + "/" + fileName(cid.value()); };
  for (ObjectID cid : {tenThree, one, topOne}) zrtest::writeFile(path(cid), "saved");
  std::unique_ptr<zrtest::RefusingPort> refusing;
  ASSERT_TRUE(ns.inside([&] { refusing.reset(new zrtest::RefusingPort); }));

  const std::string parent = " [0xc000020a " + hex8(jr.top.value()) + "] progress";
  const std::vector<std::string> chosen = descriptions(chosenReasons());
  struct Case {
    const char* what;
    ConfigurationJobKind kind;
    ObjectID root;
    uint32_t major, minor;
    bool wrongPassword, refused;
    std::string state;  // the entry's at the end
    bool reasons;       // the chosen reasons as the entry's errors
    std::string call;   // the application's call, or "" for none
    std::vector<std::string> lines;
  } cases[] = {
      {"save",
       CONFIGURATION_SAVE,
       jr.root,
       2,
       0,
       false,
       false,
       "FINISHED",
       false,
       " 2.0 ",
       {"ZRSaveConfExecutor::execute(): Before APPS saveconf\n",
        "ZRSaveConfExecutor::execute(): Save configuration completed\n"}},
      {"failing save",
       CONFIGURATION_SAVE,
       jr.root,
       3,
       0,
       false,
       false,
       "ERROR",
       true,
       " 3.0 ",
       {"ZRSaveConfExecutor::execute(): saveconf ERROR\n",
        "ZRSaveConfExecutor::execute(): Error: Could not save Configuration:  0x",
        "\nError: " + chosen[0] + " 0x", "\nError: " + chosen[1] + " 0x",
        "ZRSaveConfExecutor::execute(): Error occured: Remove file: "}},
      {"load of 10.3",
       CONFIGURATION_LOAD,
       jr.root,
       10,
       3,
       false,
       false,
       "FINISHED",
       false,
       "loadconf " + path(tenThree) + parent,
       {"ZRLoadConfExecutor::execute(): cid: " + hex8(tenThree.value()) + "\n",
        "ZRLoadConfExecutor::execute(): Load configuration completed\n"}},
      {"restore of the root collection (parent: the server's object 0)",
       CONFIGURATION_RESTORE,
       jr.top,
       1,
       0,
       false,
       false,
       "FINISHED",
       false,
       "restoreconf " + path(topOne) + " [0xc000020a 0x00000000] progress",
       {"ZRRestoreConfExecutor::execute(): cid_filename: " + path(topOne) + "\n"}},
      {"load of a version never saved",
       CONFIGURATION_LOAD,
       jr.root,
       7,
       7,
       false,
       false,
       "ERROR",
       false,
       "",
       {"ZRLoadConfExecutor::execute(): error: No appropriate configuration found\n"}},
      {"restore whose file is gone",
       CONFIGURATION_RESTORE,
       jr.root,
       4,
       0,
       false,
       false,
       "ERROR",
       true,
       "restoreconf " + path(four) + parent,
       {"ZRRestoreConfExecutor::execute(): Error: Could not restore Configuration:  0x",
        "\nError: " + chosen[1] + " 0x"}},
      {"wrong password",
       CONFIGURATION_LOAD,
       jr.root,
       1,
       0,
       true,
       false,
       "INPROGRESS",
       false,
       "",
       // The job writes nothing to its entry: the session that reaps it
       // ends the entry.
       {"ZRLoadConfExecutor::execute(): Error: Identification failed: "}},
      {"nothing at the endpoint",
       CONFIGURATION_RESTORE,
       jr.root,
       1,
       0,
       false,
       true,
       "INPROGRESS",
       false,
       "",
       {"ZRRestoreConfExecutor::execute(): Error: Identification failed: "}},
  };
  zrtest::FreshLoop loop;
  ChildSignals signals(loop.loop());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ObjectID entry;
    ASSERT_TRUE(c.startProgress(entry)) << c.error();
    ASSERT_TRUE(c.updateProgressStatus(entry, "ZR_State=INPROGRESS\nZR_Progress=0\n")) << c.error();
    zrtest::writeFile(scope.jobs->callsFile, "");
    ConfigurationJobArgs a;
    a.userName = jr.user.c_str();
    a.password = k.wrongPassword ? "not the password" : jr.password.c_str();
    a.object = GlobalOid(0, k.root.value());
    a.progressId = entry.value();
    a.major = k.major;
    a.minor = k.minor;
    a.comment = "by the job";
    if (k.refused) ServerSettings::instance().localPort = refusing->port();
    const std::vector<std::string> before = ls(dir.path());
    zrtest::StderrCapture log;
    bool started = false;
    ASSERT_TRUE(ns.inside([&] {
      ExecutablePtr job = ConfigurationJobs().job(k.kind, a);
      started = ZRExecutorProcess().start_(job);
    }));
    ServerSettings::instance().localPort = jr.road->port();
    ASSERT_TRUE(started);
    EXPECT_TRUE(zrtest::runUntil([&] { return loop.loop()->children().count() == 0; }, 20));
    const std::string text = log.text();
    RString status;
    ASSERT_TRUE(c.getProgressStatus(entry, status)) << c.error();
    EXPECT_TRUE(has(str(status), "ZR_State=" + k.state + "\n")) << str(status) << text;
    EXPECT_TRUE(has(str(status), "ZR_Progress=0\n")) << str(status);
    // The chosen reasons, or none.
    EXPECT_EQ(has(str(status), "ZR_Error0=50001;13;a quote\n"), k.reasons) << str(status);
    EXPECT_EQ(has(str(status), "ZR_Error1=1;34;"), k.reasons) << str(status);
    EXPECT_FALSE(has(str(status), "ZR_Error2=")) << str(status);
    if (!k.reasons) {
      EXPECT_FALSE(has(str(status), "ZR_Error0=")) << str(status);
    }
    const std::string calls = zrtest::readFile(scope.jobs->callsFile);
    if (k.call.empty()) {
      EXPECT_EQ(calls, "");
    } else {
      EXPECT_TRUE(has(calls, k.call)) << calls;
    }
    for (const std::string& line : k.lines) EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    EXPECT_TRUE(has(text, std::string(k.kind == CONFIGURATION_SAVE   ? "ZRSaveConfExecutor"
                                      : k.kind == CONFIGURATION_LOAD ? "ZRLoadConfExecutor"
                                                                     : "ZRRestoreConfExecutor") +
                              "::parentCleanUp()\n"))
        << text;
    EXPECT_FALSE(has(text, jr.password)) << text;
    if (k.kind == CONFIGURATION_SAVE && k.state == "ERROR") {
      EXPECT_EQ(ls(dir.path()), before);
    }
  }
  // The saved 2.0 is listed, the failed 3.0 is not.
  const std::string history = [&] {
    RStringArray records;
    std::string all;
    if (c.getConfigurationHistory(jr.root, records))
      for (int32_t k = 0; k < records.count(); ++k) all += str(records[k]) + "|";
    return all;
  }();
  EXPECT_TRUE(has(history, "ZR_Version=2.0\n")) << history;
  EXPECT_FALSE(has(history, "ZR_Version=3.0\n")) << history;
}

// A job holds its connection after its final report and serves only that
// connection: its child holds nothing that the session's loop served. Ended
// by the test, it is reaped by the session's loop.
TEST(ConfigJobsRoadTest, JobHoldsOnlyItsOwnConnection) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  JobsRoad jr;
  ASSERT_TRUE(jr.start(ns)) << (jr.road ? jr.road->kvLog() : "");
  zrtest::TempDir dir;
  JobsScope scope(kvtest::kNsAddress, jr.road->port(), dir.path());
  HoldScope hold(60);
  KvStub& c = *jr.client;
  ObjectID entry;
  ASSERT_TRUE(c.startProgress(entry)) << c.error();
  zrtest::FreshLoop loop;
  ChildSignals signals(loop.loop());
  // A connection of the session's loop.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Served served;
  loop.loop()->link(pair[0], 1, &served);
  ConfigurationJobArgs a;
  a.userName = jr.user.c_str();
  a.password = jr.password.c_str();
  a.object = GlobalOid(0, jr.root.value());
  a.progressId = entry.value();
  a.major = 1;
  bool started = false;
  ASSERT_TRUE(ns.inside([&] {
    started = ZRExecutorProcess().start_(ConfigurationJobs().job(CONFIGURATION_SAVE, a));
  }));
  loop.loop()->unlink(pair[0]);
  ASSERT_TRUE(started);
  // The final report, then the hold.
  std::string status;
  ASSERT_TRUE(zrtest::waitFor(
      [&] {
        RString s;
        if (!c.getProgressStatus(entry, s)) return false;
        status = str(s);
        return has(status, "ZR_State=FINISHED");
      },
      20))
      << status;
  ASSERT_EQ(loop.loop()->children().count(), 1);
  const pid_t job = loop.loop()->children()[0].pid;
  const std::vector<std::string> sockets = socketsOf(std::to_string(job));
  EXPECT_FALSE(sockets.empty());  // its own connection
  EXPECT_EQ(std::find(sockets.begin(), sockets.end(), socketOf(pair[0])), sockets.end());
  ASSERT_EQ(::kill(job, SIGTERM), 0);
  EXPECT_TRUE(zrtest::runUntil([&] { return loop.loop()->children().count() == 0; }, 20));
  // Reaped: no zombie left.
  for (const zrtest::ChildProcess& p : zrtest::childrenOf(::getpid())) EXPECT_NE(p.pid, job);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace configjobstest

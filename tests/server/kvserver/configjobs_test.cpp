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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/errorhandler/resourcefile.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/configurationjobs.h"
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

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}
std::string str(const ZR_API_String& s) {
  return std::string(s.string(), static_cast<size_t>(s.length()));
}

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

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

// Two reasons of the test's choosing: an API reason and a stub error.
ZR_API_Error chosenReasons() {
  ErrorPrivate e = make_api_error_quote(13, "a quote");
  e.add(interfaceReason(34));
  return toApiError(e);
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

// The seam's stand-ins. Applications record their call as one line and
// write the file (save) unless the version or file is one to fail on,
// then answer the chosen reasons. Jobs report through their own connection.
class StandIns : public ConfigurationJobs {
 public:
  ZR_API_saveconf_Out saveconf(ZR_API*, const ZR_API_saveconf_In& in) override {
    ZR_API_String object;
    in.objects.string(0, object);
    calls.push_back("saveconf " + str(in.file) + " " + str(in.version) + " " +
                    str(in.configuration) + " " + std::to_string(in.objects.count()) + " " +
                    str(object) + (in.progress ? " progress" : ""));
    zrtest::writeFile(str(in.file), "saved");
    ZR_API_saveconf_Out out;
    if (str(in.version) == failVersion) out.error = chosenReasons();
    return out;
  }
  ZR_API_loadconf_Out loadconf(ZR_API*, const ZR_API_loadconf_In& in) override {
    calls.push_back("loadconf " + str(in.file) + " [" + str(in.parent) + "]");
    ZR_API_loadconf_Out out;
    if (fail) out.error = chosenReasons();
    return out;
  }
  ZR_API_restoreconf_Out restoreconf(ZR_API*, const ZR_API_restoreconf_In& in) override {
    calls.push_back("restoreconf " + str(in.file) + " [" + str(in.parent) + "]");
    ZR_API_restoreconf_Out out;
    if (fail) out.error = chosenReasons();
    return out;
  }
  ExecutablePtr job(ConfigurationJobKind kind, const ConfigurationJobArgs& a) override {
    jobs.push_back(std::to_string(kind) + " " + str(a.userName) + " " + str(a.object.toString()) +
                   " " + hex8(a.progressId) + " " + std::to_string(a.major) + "." +
                   std::to_string(a.minor) + " [" + str(a.comment) + "]");
    return ConfigurationJobs::job(kind, a);
  }

  std::vector<std::string> calls;
  std::vector<std::string> jobs;
  std::string failVersion = "-";
  bool fail = false;
};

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

}  // namespace configjobstest
